// The platform's exception object as a C++ exception type. It is thrown by
// value and caught as `const NSException &`; every boundary that must not let
// exceptions through (the VM, queues, the run loop) catches it there.
#pragma once

#include "platform/objc/Ref.h"

#include <exception>
#include <string>

class NSDictionary;

inline constexpr const char *NSGenericException = "NSGenericException";
inline constexpr const char *NSInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char *NSRangeException = "NSRangeException";
inline constexpr const char *NSInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr const char *NSUndefinedKeyException = "NSUnknownKeyException";

class NSException : public std::exception {
  public:
    NSException(std::string name, std::string reason, NSDictionary *userInfo = nullptr);
    NSException(const NSException &other);
    NSException &operator=(const NSException &other);
    ~NSException() override;

    [[noreturn]] static void raise(std::string name, std::string reason, NSDictionary *userInfo = nullptr);

    const std::string &name() const { return name_; }
    const std::string &reason() const { return reason_; }
    NSDictionary *userInfo() const { return userInfo_.get(); }
    const char *what() const noexcept override { return reason_.c_str(); }

  private:
    std::string name_;
    std::string reason_;
    Ref<NSDictionary> userInfo_;
};
