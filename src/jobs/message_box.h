// SPDX-License-Identifier: GPL-3.0-or-later
// Message-box styles and answers. The values are those of the Windows
// message box, because the workflows reason in them (Abort/Retry/Ignore for an
// unreachable clock, for example) and every binding must agree on them.
#pragma once

namespace jobs::mb {

// Button sets: the low four bits of the style.
constexpr unsigned kOk = 0x0;
constexpr unsigned kOkCancel = 0x1;
constexpr unsigned kAbortRetryIgnore = 0x2;
constexpr unsigned kYesNoCancel = 0x3;
constexpr unsigned kYesNo = 0x4;
constexpr unsigned kRetryCancel = 0x5;
constexpr unsigned kCancelTryContinue = 0x6;
constexpr unsigned kTypeMask = 0xF;

// Icons.
constexpr unsigned kIconError = 0x10;
constexpr unsigned kIconQuestion = 0x20;
constexpr unsigned kIconWarning = 0x30;
constexpr unsigned kIconInformation = 0x40;
constexpr unsigned kIconMask = 0xF0;

// Which button is the default one (the first when none is given).
constexpr unsigned kDefButton1 = 0x000;
constexpr unsigned kDefButton2 = 0x100;
constexpr unsigned kDefButton3 = 0x200;
constexpr unsigned kDefButtonMask = 0xF00;

// Answers.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdAbort = 3;
constexpr int kIdRetry = 4;
constexpr int kIdIgnore = 5;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;
constexpr int kIdTryAgain = 10;
constexpr int kIdContinue = 11;

// The answers a style offers, in the order the box shows them; a button set
// this table does not know shows OK alone.
struct Buttons {
  int ids[3];
  int count;
};

constexpr Buttons buttonsOf(unsigned flags) {
  switch (flags & kTypeMask) {
    case kOk: return {{kIdOk, 0, 0}, 1};
    case kOkCancel: return {{kIdOk, kIdCancel, 0}, 2};
    case kAbortRetryIgnore: return {{kIdAbort, kIdRetry, kIdIgnore}, 3};
    case kYesNoCancel: return {{kIdYes, kIdNo, kIdCancel}, 3};
    case kYesNo: return {{kIdYes, kIdNo, 0}, 2};
    case kRetryCancel: return {{kIdRetry, kIdCancel, 0}, 2};
    case kCancelTryContinue: return {{kIdCancel, kIdTryAgain, kIdContinue}, 3};
    default: return {{kIdOk, 0, 0}, 1};
  }
}

}  // namespace jobs::mb
