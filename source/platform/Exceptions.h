#pragma once
// The exception family of the run-time layer. Every failure the system reports is an exception
// carrying a plain English message; callers show Message() as it stands.
#include <exception>
#include <string>
#include <utility>

class Exception : public std::exception {
public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }

private:
  std::string FMessage;
};

// The silent kind: a handler that reaches one shows nothing and carries on.
class EAbort : public Exception {
public:
  EAbort() : Exception("Operation aborted") {}
  explicit EAbort(std::string message) : Exception(std::move(message)) {}
};

#define QV_DECLARE_EXCEPTION(Name, Base)                                                                           \
  class Name : public Base {                                                                                       \
  public:                                                                                                          \
    explicit Name(std::string message) : Base(std::move(message)) {}                                               \
  }

QV_DECLARE_EXCEPTION(EConvertError, Exception);
QV_DECLARE_EXCEPTION(EArgumentException, Exception);
QV_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
QV_DECLARE_EXCEPTION(EArgumentNilException, EArgumentException);
QV_DECLARE_EXCEPTION(EListError, Exception);
QV_DECLARE_EXCEPTION(EDuplicateKeyError, EListError);   // a dictionary already holds the key
QV_DECLARE_EXCEPTION(EKeyNotFoundError, EListError);    // a dictionary lacks the key
QV_DECLARE_EXCEPTION(EInvalidCast, Exception);
QV_DECLARE_EXCEPTION(EInvalidOperation, Exception);
QV_DECLARE_EXCEPTION(EAssertionFailed, Exception);
QV_DECLARE_EXCEPTION(ENotSupportedException, Exception);
QV_DECLARE_EXCEPTION(EStreamError, Exception);
QV_DECLARE_EXCEPTION(EReadError, EStreamError);
QV_DECLARE_EXCEPTION(EWriteError, EStreamError);
QV_DECLARE_EXCEPTION(EFileStreamError, EStreamError);
QV_DECLARE_EXCEPTION(EFOpenError, EFileStreamError);
QV_DECLARE_EXCEPTION(EFCreateError, EFileStreamError);
QV_DECLARE_EXCEPTION(EFilerError, EStreamError);       // class registration and component streaming
QV_DECLARE_EXCEPTION(EInOutError, Exception);
QV_DECLARE_EXCEPTION(EComponentError, Exception);
QV_DECLARE_EXCEPTION(EClassNotFound, Exception);
QV_DECLARE_EXCEPTION(EZlibError, Exception);
QV_DECLARE_EXCEPTION(EInflateBoundError, EZlibError); // outside data that inflate past their bound
QV_DECLARE_EXCEPTION(EZipException, Exception);
QV_DECLARE_EXCEPTION(EJSONException, Exception);
QV_DECLARE_EXCEPTION(EJsonReaderException, EJSONException); // token readers: malformed or truncated data
QV_DECLARE_EXCEPTION(EJsonWriterException, EJSONException); // token writers: a token the format cannot express
QV_DECLARE_EXCEPTION(EEncodingError, Exception);
// An operation given up for want of memory, naming what it worked on (ProcessMemory.h).
QV_DECLARE_EXCEPTION(EOutOfMemory, Exception);

// Raises EAssertionFailed with the message when the condition fails: preconditions that input can
// break must end the operation, never the process.
inline void Assert(bool condition, const char* message)
{
  if (!condition)
    throw EAssertionFailed(message);
}
