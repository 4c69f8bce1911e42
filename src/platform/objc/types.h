// Scalar names of the platform's object world, with its 64-bit conventions:
// BOOL is a C++ bool (encoded "B"), NSInteger and NSUInteger are 64-bit longs
// (encoded "q" and "Q").
#pragma once

#include <cstdint>
#include <limits>

using BOOL = bool;
inline constexpr BOOL YES = true;
inline constexpr BOOL NO = false;

using NSInteger = long;
using NSUInteger = unsigned long;
inline constexpr NSInteger NSNotFound = std::numeric_limits<NSInteger>::max();

class NSObject;
class NSString;
class NSNumber;
class NSValue;
class NSArray;
class NSDictionary;
class NSMutableDictionary;
class NSMethodSignature;
class NSInvocation;

namespace pavo::objc {
class ClassRecord;
class ProtocolRecord;
} // namespace pavo::objc

// A class record; records are registered once and live for the process.
using Class = pavo::objc::ClassRecord *;
using Protocol = pavo::objc::ProtocolRecord;
