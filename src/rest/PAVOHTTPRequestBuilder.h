// The encodings a REST request is built with: percent-encoding per URL
// part, the form encoding of nested parameters, the text and multipart
// bodies, and the standard headers.
#pragma once

#include "platform/objc/NSObject.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pavo::rest {

// Path, query, fragment, host, user and password as RFC 3986 allows them;
// a query parameter also encodes "&+=?", so a value stays one parameter;
// the form encoding leaves only letters, digits and "-._~/?".
enum class URLPart { Path, Query, QueryParameter, Fragment, Host, User, Password, Form };

bool allowedIn(URLPart part, unsigned char c);
std::string percentEncode(std::string_view text, URLPart part);
// False for a '%' not followed by two hexadecimal digits.
bool percentDecode(std::string_view text, std::string &out);

// A value as text: strings unchanged, numbers' stringValue, else the description; "" for nil and null.
std::string textOf(NSObject *value);

struct FormPair {
    std::string name;
    Ref<NSObject> value;
};
// Dictionaries by ascending key text ("outer[key]" below the top), arrays as
// "name[]", sets by ascending element text under the outer name.
std::vector<FormPair> flattenParameters(NSObject *parameters);
std::string formEncode(NSObject *parameters);
// A string unchanged; a dictionary's string values joined with "\n"; else the description.
std::string textBody(NSObject *parameters);
// multipart/form-data: fields, then the readable files among URL values.
std::string multipartBody(NSObject *parameters, const std::string &boundary, uint64_t maxFileBytes);
std::string newBoundary();

std::string acceptLanguageHeader();
std::string userAgentHeader();

} // namespace pavo::rest
