/*
 * Turns an HTTP response into the object its caller asked for: an image, JSON, XML, a property
 * list, text or raw data. decodeResponse picks the decoder by a numeric type, then looks at the
 * status, so a failed request's error can still carry the decoded object. XML is read through
 * libxml2 callbacks that build nested dictionaries in an XMLState shared by way of the parser
 * context. Text is tried with the declared charset, then UTF-8, then ICU's best guess. A null
 * result with no error means the body was empty, so callers must look at the error and not only at
 * the result.
 */
#include "rest/PAVOHTTPResponseDecoder.h"

#include "platform/foundation/NSJSONSerialization.h"
#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSNumber.h"
#include "platform/foundation/NSPropertyListSerialization.h"
#include "platform/uikit/UIImage.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace pavo::rest {

namespace {

Ref<NSError> serializationError(NSInteger code, const std::string &text) {
    return NSError::make(NSString::fromUTF8(kResponseSerializationErrorDomain), code, text);
}

// An all-blank string returns early, so the second search surely finds a character. For " ab " the
// bounds are 1 and 2, which gives a length of 2.
std::string trimmed(const std::string &s) {
    const char *blank = " \t\r\n\v\f";
    size_t from = s.find_first_not_of(blank);
    if (from == std::string::npos) return {};
    return s.substr(from, s.find_last_not_of(blank) - from + 1);
}

// The reader's state between SAX callbacks.
struct XMLState {
    std::vector<Ref<NSMutableDictionary>> stack; // the document, then each open element
    std::vector<std::string> names;
    std::string text;
    // Kept apart from text so that character data made only of blanks still counts: it is stored
    // as an empty string after trimming.
    bool hasText = false;
};

// Groups repeated names: the first value is stored directly, the second turns the entry into an
// array of both, and later ones are appended in document order. An array can serve as the mark of
// a group because the values stored otherwise are strings and dictionaries. An attribute and a
// child element of the same name share one group.
void addEntry(NSMutableDictionary *d, NSString *key, NSObject *value) {
    NSObject *existing = d->objectForKey(key);
    if (!existing) {
        d->setObject_forKey(value, key);
    } else if (auto *grown = dynamic_cast<NSMutableArray *>(existing)) {
        grown->addObject(value);
    } else {
        Ref<NSMutableArray> list = NSMutableArray::array();
        // The list takes hold of the existing value before setObject_forKey replaces it in the
        // dictionary.
        list->addObject(existing);
        list->addObject(value);
        d->setObject_forKey(list, key);
    }
}

// Attributes become plain entries of the element's dictionary. Prefixes and namespace URIs are
// ignored, so two attributes that differ only in prefix share a key and the later one wins.
void onStart(void *ctx, const xmlChar *localname, const xmlChar *, const xmlChar *, int, const xmlChar **,
             int nAttributes, int, const xmlChar **attributes) {
    auto *state = static_cast<XMLState *>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    Ref<NSMutableDictionary> element = NSMutableDictionary::dictionary();
    // Each attribute is five pointers: local name, prefix, URI, value start and end.
    for (int i = 0; i < nAttributes; ++i) {
        const xmlChar **a = attributes + 5 * i;
        // The value points into the parser's buffer and has no terminating NUL, so its length
        // comes from the end pointer.
        std::string value(reinterpret_cast<const char *>(a[3]), size_t(a[4] - a[3]));
        element->setObject_forKey(NSString::fromUTF8(value),
                                  NSString::fromUTF8(reinterpret_cast<const char *>(a[0])));
    }
    Ref<NSString> name = NSString::fromUTF8(reinterpret_cast<const char *>(localname));
    // The element joins its parent while still holding only attributes. The parent and the stack
    // share the same object, so children and text added later show up in both.
    addEntry(state->stack.back().get(), name.get(), element.get());
    state->stack.push_back(element);
}

void onEnd(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) {
    auto *state = static_cast<XMLState *>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    // Keeps the document's dictionary on the stack, which dictionaryFromXML returns at the end.
    if (state->stack.size() < 2) return;
    if (state->hasText)
        state->stack.back()->setObject_forKey(NSString::fromUTF8(trimmed(state->text)), "text"_ns);
    // Both fields are reset together so that the text just stored is not given to the next element
    // that closes.
    state->text.clear();
    state->hasText = false;
    state->stack.pop_back();
}

// libxml2 may deliver one run of text in several pieces, and CDATA and whitespace arrive here as
// well, so the bytes are appended and trimmed only in onEnd. They are not NUL-terminated.
void onCharacters(void *ctx, const xmlChar *bytes, int length) {
    auto *state = static_cast<XMLState *>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    state->text.append(reinterpret_cast<const char *>(bytes), size_t(length));
    state->hasText = true;
}

// Has the variadic signature libxml2 expects of its message handlers and drops the text, which
// would otherwise go to stderr. The error is read from the context after parsing.
void quiet(void *, const char *, ...) {}

} // namespace

// The result has the root element's name as its only key: <a id="1"><b>x</b><b>y</b></a> gives a =
// {id: "1", b: [{text: "x"}, {text: "y"}]}. On failure it returns null and sets a libxml2 error
// code and message.
Ref<NSDictionary> dictionaryFromXML(std::string_view bytes, Ref<NSError> *error) {
    auto failure = [&](int code, const std::string &message) -> Ref<NSDictionary> {
        if (error) *error = NSError::make("PAVOXMLReader"_ns.get(), code, message);
        return nullptr;
    };
    if (bytes.empty()) return failure(XML_ERR_DOCUMENT_EMPTY, "The XML document is empty.");
    // The parser takes its length as an int, so a larger size would be changed by the cast below.
    if (bytes.size() > size_t(INT_MAX)) return failure(XML_ERR_NO_MEMORY, "The XML document is too large.");
    xmlSetGenericErrorFunc(nullptr, quiet);
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(
        xmlCreateMemoryParserCtxt(bytes.data(), int(bytes.size())), xmlFreeParserCtxt);
    if (!ctxt) return failure(XML_ERR_NO_MEMORY, "No memory for the XML parser.");
    XMLState state;
    state.stack.push_back(NSMutableDictionary::dictionary());
    // Our element callbacks over the default SAX2 handler, which keeps entity
    // declarations to the document and loads nothing from outside.
    xmlSAXHandler *sax = ctxt->sax;
    sax->startElementNs = onStart;
    sax->endElementNs = onEnd;
    sax->characters = onCharacters;
    sax->cdataBlock = onCharacters;
    sax->ignorableWhitespace = onCharacters;
    sax->startElement = nullptr;
    sax->endElement = nullptr;
    sax->error = quiet;
    sax->warning = quiet;
    // libxml2 calls the namespace-aware element callbacks only when the handler carries this mark.
    sax->initialized = XML_SAX2_MAGIC;
    // The default callbacks still in the handler expect the parser context as their first
    // argument. Our state therefore travels in _private, and the callbacks fetch it from there.
    ctxt->_private = &state;
    ctxt->userData = ctxt.get();
    xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlParseDocument(ctxt.get());
    // The default handler starts a document tree beside our callbacks; nothing is kept in it.
    if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    const xmlError *e = xmlCtxtGetLastError(ctxt.get());
    // A document can be well formed and still raise an error, for example by using an undeclared
    // namespace prefix; that is refused too. Warnings alone do not fail the parse.
    if (!ctxt->wellFormed || (e && e->level >= XML_ERR_ERROR)) {
        std::string message = e && e->message ? trimmed(e->message) : "The XML document is not well formed.";
        return failure(e ? e->code : XML_ERR_DOCUMENT_END, message);
    }
    return state.stack.front();
}

// Searches a lowercase copy but cuts the value from the original; lowercasing byte by byte keeps
// positions equal. From 'text/html; Charset="UTF-8"; x=1' it takes the text after the 8 characters
// of "charset=", up to the ';', and drops the quotes. Without a charset it returns an empty
// string.
std::string charsetOf(const std::string &contentType) {
    std::string lower = contentType;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    size_t at = lower.find("charset=");
    if (at == std::string::npos) return {};
    std::string value = contentType.substr(at + 8);
    value = value.substr(0, value.find(';'));
    value = trimmed(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

namespace {
// Strict: stops at the first byte the charset cannot decode.
Ref<NSString> decodeWith(std::string_view bytes, const char *charset) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter *c = ucnv_open(charset, &status);
    if (U_FAILURE(status) || !c) return nullptr;
    // By default ICU puts a replacement character where bytes do not decode. Stopping instead
    // makes a wrong charset show up as a failure, which textFromData needs in order to move on to
    // its next candidate.
    ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    std::u16string out(bytes.size() * 2 + 4, u'\0');
    int32_t n = ucnv_toUChars(c, reinterpret_cast<UChar *>(out.data()), int32_t(out.size()), bytes.data(),
                              int32_t(bytes.size()), &status);
    ucnv_close(c);
    if (U_FAILURE(status)) return nullptr;
    // The buffer is larger than the text, so it is cut to the number of units written.
    out.resize(size_t(n));
    return NSString::fromUTF16(out);
}
} // namespace

// An unknown or wrong declared charset is not final: the strict decoder returns null and UTF-8 is
// tried next. The detector only guesses, so it comes last, and its guess must also decode
// strictly. Null means that no candidate fitted.
Ref<NSString> textFromData(std::string_view bytes, const std::string &charset) {
    if (bytes.size() > size_t(INT32_MAX / 2)) return nullptr;
    if (!charset.empty())
        if (Ref<NSString> s = decodeWith(bytes, charset.c_str())) return s;
    if (Ref<NSString> s = decodeWith(bytes, "UTF-8")) return s;
    UErrorCode status = U_ZERO_ERROR;
    UCharsetDetector *d = ucsdet_open(&status);
    if (U_FAILURE(status)) return nullptr;
    ucsdet_setText(d, bytes.data(), int32_t(bytes.size()), &status);
    const UCharsetMatch *m = ucsdet_detect(d, &status);
    const char *name = m && U_SUCCESS(status) ? ucsdet_getName(m, &status) : nullptr;
    Ref<NSString> out = name && U_SUCCESS(status) ? decodeWith(bytes, name) : nullptr;
    // The match and its name belong to the detector, so it may be closed only after decodeWith has
    // used the name.
    ucsdet_close(d);
    return out;
}

// Codes in the table get their own text, others the name of their class: 418 gives "client error".
// Outside 100 to 599 the result is null, for which decodeResponse puts "unknown".
Ref<NSString> localizedStringForStatusCode(NSInteger code) {
    static const std::pair<int, const char *> table[] = {{100, "continue"},
                                                         {101, "switching protocols"},
                                                         {200, "no error"},
                                                         {201, "created"},
                                                         {202, "accepted"},
                                                         {203, "non-authoritative information"},
                                                         {204, "no content"},
                                                         {205, "reset content"},
                                                         {206, "partial content"},
                                                         {300, "multiple choices"},
                                                         {301, "moved permanently"},
                                                         {302, "found"},
                                                         {303, "see other"},
                                                         {304, "not modified"},
                                                         {305, "needs proxy"},
                                                         {307, "temporarily redirected"},
                                                         {308, "permanent redirect"},
                                                         {400, "bad request"},
                                                         {401, "unauthorized"},
                                                         {402, "payment required"},
                                                         {403, "forbidden"},
                                                         {404, "not found"},
                                                         {405, "method not allowed"},
                                                         {406, "unacceptable"},
                                                         {407, "proxy authentication required"},
                                                         {408, "request timed out"},
                                                         {409, "conflict"},
                                                         {410, "no longer exists"},
                                                         {411, "length required"},
                                                         {412, "precondition failed"},
                                                         {413, "request too large"},
                                                         {414, "requested URL too long"},
                                                         {415, "unsupported media type"},
                                                         {416, "requested range not satisfiable"},
                                                         {417, "expectation failed"},
                                                         {429, "too many requests"},
                                                         {500, "internal server error"},
                                                         {501, "unimplemented"},
                                                         {502, "bad gateway"},
                                                         {503, "service unavailable"},
                                                         {504, "gateway timed out"},
                                                         {505, "unsupported version"}};
    for (const auto &[c, text] : table)
        if (c == code) return NSString::fromUTF8(text);
    if (code >= 100 && code < 200) return "informational"_ns;
    if (code >= 200 && code < 300) return "success"_ns;
    if (code >= 300 && code < 400) return "redirected"_ns;
    if (code >= 400 && code < 500) return "client error"_ns;
    if (code >= 500 && code < 600) return "server error"_ns;
    return nullptr;
}

// On success returns the decoded value with *error untouched. A null value without an error is
// possible for an empty body, whereas text gives an empty string and raw data an empty object.
Ref<NSObject> decodeResponse(const HTTPResponse &response, NSInteger type, Ref<NSError> *error) {
    const std::string &body = response.body;
    Ref<NSError> failure;
    Ref<NSObject> value;
    switch (type) {
    case 1:
        if (!body.empty()) {
            value = UIImage::imageWithData(NSData::fromBytes(body).get());
            if (!value) failure = serializationError(-1016, "The body is no image.");
        }
        break;
    case 2:
        // A body of nothing but JSON whitespace, such as a single newline, counts as empty rather
        // than as malformed JSON.
        if (!body.empty() && body.find_first_not_of(" \t\r\n") != std::string::npos) {
            value = NSJSONSerialization::JSONObjectWithData_options_error(
                NSData::fromBytes(body).get(), NSJSONReadingMutableContainers | NSJSONReadingFragmentsAllowed,
                &failure);
            // Makes sure that a missing value comes with an error even if the serializer gave
            // none; otherwise it would look like an empty body.
            if (!value && !failure) failure = serializationError(-1016, "The body is not JSON.");
        }
        break;
    case 3:
        if (!body.empty()) value = dictionaryFromXML(body, &failure);
        break;
    case 5:
        if (!body.empty()) {
            value = NSPropertyListSerialization::propertyListWithData_options_format_error(
                NSData::fromBytes(body).get(), 0, nullptr, &failure);
            if (!value && !failure) failure = serializationError(-1016, "The body is no property list.");
        }
        break;
    case 6:
        value = textFromData(body, charsetOf(response.header("Content-Type")));
        if (!value && !body.empty()) failure = serializationError(-1016, "The body is no text.");
        break;
    // Types without a case of their own, 4 among them, return the body's bytes unchanged.
    default: value = NSData::fromBytes(body); break;
    }
    // Checked after decoding so that the object can go into the error. A decoding failure is
    // dropped here: for a 404 with a malformed body the caller gets the status error. Anything
    // outside 200 to 299 counts as failed, including 304.
    if (response.status < 200 || response.status > 299) {
        // The failed response keeps its body and, when it decoded, its object.
        Ref<NSMutableDictionary> info = NSMutableDictionary::dictionary();
        Ref<NSString> status = localizedStringForStatusCode(response.status);
        info->setObject_forKey(
            NSString::fromUTF8("Request failed: " + (status ? status->utf8() : std::string("unknown")) +
                               " (" + std::to_string(response.status) + ")"),
            "NSLocalizedDescription"_ns);
        info->setObject_forKey(NSData::fromBytes(body), NSString::fromUTF8(kResponseDataErrorKey));
        if (value) info->setObject_forKey(value, "responseObject"_ns);
        if (!response.url.empty())
            info->setObject_forKey(NSString::fromUTF8(response.url), "NSErrorFailingURLKey"_ns);
        if (error)
            *error = NSError::errorWithDomain_code_userInfo(
                NSString::fromUTF8(kResponseSerializationErrorDomain), -1011, info.get());
        return nullptr;
    }
    // Reached only with a successful status, where a body that cannot be decoded is the error to
    // report.
    if (failure) {
        if (error) *error = failure;
        return nullptr;
    }
    return value;
}

} // namespace pavo::rest
