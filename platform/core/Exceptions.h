// Exception classes shaped after the class library's: every failure carries an
// English message; subclasses let callers tell kinds of failure apart.
#pragma once

#include <exception>
#include <string>

// Holds one message string that both Message and the standard what() read, so a handler for
// std::exception sees the same text as one for this class. The types declared below add no state
// and differ only by their place in the tree: the create, open, read and write errors sit under
// EStreamError and can be caught together.
class Exception : public std::exception {
public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  // Invalidates a pointer taken earlier from what().
  void SetMessage(std::string message) { FMessage = std::move(message); }
  const char* what() const noexcept override { return FMessage.c_str(); }

protected:
  std::string FMessage;
};

// Inherits the base's constructors, so each type is built from a message; the use supplies the
// closing semicolon.
#define QUILLET_DECLARE_EXCEPTION(Name, Base) \
  class Name : public Base {                 \
  public:                                    \
    using Base::Base;                        \
  }

QUILLET_DECLARE_EXCEPTION(EOutOfMemory, Exception);
QUILLET_DECLARE_EXCEPTION(EAbort, Exception);
QUILLET_DECLARE_EXCEPTION(EConvertError, Exception);
QUILLET_DECLARE_EXCEPTION(EListError, Exception);
QUILLET_DECLARE_EXCEPTION(EInvalidOperation, Exception);
QUILLET_DECLARE_EXCEPTION(EInvalidGraphic, Exception);
QUILLET_DECLARE_EXCEPTION(EInvalidArgument, Exception);
QUILLET_DECLARE_EXCEPTION(EThread, Exception);
QUILLET_DECLARE_EXCEPTION(EOSError, Exception);
QUILLET_DECLARE_EXCEPTION(EInOutError, Exception);
QUILLET_DECLARE_EXCEPTION(EStreamError, Exception);
QUILLET_DECLARE_EXCEPTION(EFCreateError, EStreamError);
QUILLET_DECLARE_EXCEPTION(EFOpenError, EStreamError);
QUILLET_DECLARE_EXCEPTION(EReadError, EStreamError);
QUILLET_DECLARE_EXCEPTION(EWriteError, EStreamError);
