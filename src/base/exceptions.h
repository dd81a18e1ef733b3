// SPDX-License-Identifier: GPL-3.0-or-later
// The exception classes with which all code reports failures.
//
// They carry no virtual functions and are identified by type alone; the job
// framework turns each kind into one user message. They live together here
// (rather than in devconn/ or jobs/) because the job core, which sits below
// the network layers, must be able to catch every one of them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace base {

class Exception {
 public:
  Exception() = default;
  explicit Exception(std::u16string message) : message_(std::move(message)) {}
  const std::u16string& message() const { return message_; }

 private:
  std::u16string message_;
};

// A failed operating-system call, with the system's error code (errno here).
class Win32Exception : public Exception {
 public:
  explicit Win32Exception(std::uint32_t error, std::u16string message = {})
      : Exception(std::move(message)), error_(error) {}
  std::uint32_t error() const { return error_; }

 private:
  std::uint32_t error_;
};

// Failure to start the socket library.
class WinSockException : public Exception {
 public:
  WinSockException(std::u16string message, std::int32_t error)
      : Exception(std::move(message)), error_(error) {}
  std::int32_t error() const { return error_; }

 private:
  std::int32_t error_;
};

// Stream errors ("[IO] Unexpected end of stream", "[IO] Invalid parameter.").
class IoException : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace base

namespace devconn {

// Failures talking to a time clock.
class DeviceException : public base::Exception {
 public:
  using base::Exception::Exception;
};

// Failures of the P2P connection layer.
class P2pException : public base::Exception {
 public:
  using base::Exception::Exception;
};

}  // namespace devconn

// A clock whose model or firmware the manager cannot handle.
class DeviceIncompatibleException : public devconn::DeviceException {
 public:
  using devconn::DeviceException::DeviceException;
};

// A failure whose message is meant for the user as it stands.
class InfoException {
 public:
  explicit InfoException(std::u16string message) : message_(std::move(message)) {}
  const std::u16string& message() const { return message_; }

 private:
  std::u16string message_;
};

// The user canceled the running job.
class CancelException {};
