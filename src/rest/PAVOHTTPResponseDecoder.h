// The response serializers of REST requests: a body becomes an image, JSON,
// an XML dictionary, a property list, text in its declared charset, or stays
// data; a status outside 200-299 is a failure that carries the body.
#pragma once

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/foundation/NSError.h"
#include "rest/PAVOHTTPSessionManager.h"

#include <string>

namespace pavo::rest {

inline constexpr char kResponseSerializationErrorDomain[] = "PAVOURLResponseSerializationErrorDomain";
// The failed response's body (NSData) in the error's user information.
inline constexpr char kResponseDataErrorKey[] = "PAVOURLResponseSerializationErrorDataKey";

// The decoded value (nil for an empty body), or nil and the error.
Ref<NSObject> decodeResponse(const HTTPResponse &response, NSInteger type, Ref<NSError> *error);

// XML as dictionaries: each element under its local name in its parent,
// with its attributes; "text" when character data came since the last
// element ended, trimmed (kept even when empty); repeated names become
// arrays. Never reaches the network nor loads external entities or DTDs.
Ref<NSDictionary> dictionaryFromXML(std::string_view bytes, Ref<NSError> *error);

// Text in the charset the IANA name gives (UTF-8 when empty or unknown);
// when that fails, the charset detected from the bytes; nil when nothing decodes.
Ref<NSString> textFromData(std::string_view bytes, const std::string &charset);
// The "charset" parameter of a Content-Type value, "" without one.
std::string charsetOf(const std::string &contentType);

// The platform's text for a status code ("not found"); nil when unknown.
Ref<NSString> localizedStringForStatusCode(NSInteger code);

} // namespace pavo::rest
