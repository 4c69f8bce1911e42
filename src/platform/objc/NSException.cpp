/*
 * Builds and throws the exception object by value; its copy operations and destructor are defined
 * here, where NSDictionary is a complete type for the Ref that holds userInfo.
 */
#include "platform/objc/NSException.h"

#include "platform/foundation/NSDictionary.h"

NSException::NSException(std::string name, std::string reason, NSDictionary *userInfo)
    : name_(std::move(name)), reason_(std::move(reason)), userInfo_(userInfo) {}
NSException::NSException(const NSException &other) = default;
NSException &NSException::operator=(const NSException &other) = default;
NSException::~NSException() = default;

void NSException::raise(std::string name, std::string reason, NSDictionary *userInfo) {
    throw NSException(std::move(name), std::move(reason), userInfo);
}
