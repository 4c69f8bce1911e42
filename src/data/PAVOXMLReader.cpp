/*
 * Parses an XML byte buffer with libxml2 and copies the resulting tree into nested dictionaries.
 * dictionaryWithXMLData checks the input, runs the parser, refuses the document on an error and
 * hands the root to elementDictionary. That function calls itself for child elements and lets
 * addEntry settle repeated names. The parser context and the tree belong to the call and are freed
 * when it returns.
 */
#include "data/PAVOXMLReader.h"

#include "platform/foundation/NSMutableArray.h"
#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSString.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>
#include <string>

namespace {

// An element "item" with prefix "p" gives "p:item"; a default namespace has no prefix, so the bare
// name is returned.
std::string nameOf(const xmlNode *node) {
    std::string name = reinterpret_cast<const char *>(node->name);
    if (node->ns && node->ns->prefix) return reinterpret_cast<const char *>(node->ns->prefix) + (":" + name);
    return name;
}

// For " a b \n" the first kept character is at 1 and the last at 3, so 3 - 1 + 1 = 3 characters,
// "a b", remain. Blank text returns early because substr would throw on npos.
std::string trimmed(const std::string &s) {
    const char *blank = " \t\r\n\v\f";
    size_t from = s.find_first_not_of(blank);
    if (from == std::string::npos) return {};
    return s.substr(from, s.find_last_not_of(blank) - from + 1);
}

// Adds `value` under `key`; a key seen before becomes the array of its values.
void addEntry(NSMutableDictionary *d, NSString *key, NSObject *value) {
    NSObject *existing = d->objectForKey(key);
    if (!existing) {
        d->setObject_forKey(value, key);
        return;
    }
    // An array found here is a list made below on an earlier repeat, since the values passed in
    // are strings and dictionaries.
    if (auto *list = dynamic_cast<NSMutableArray *>(existing)) {
        list->addObject(value);
        return;
    }
    Ref<NSMutableArray> list = NSMutableArray::array();
    list->addObject(existing);
    list->addObject(value);
    d->setObject_forKey(list, key);
}

Ref<NSMutableDictionary> elementDictionary(const xmlNode *element) {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    // libxml2 keeps namespace declarations in nsDef, apart from the attributes, so they need their
    // own pass to become entries.
    for (const xmlNs *ns = element->nsDef; ns; ns = ns->next) {
        std::string key =
            ns->prefix ? "xmlns:" + std::string(reinterpret_cast<const char *>(ns->prefix)) : "xmlns";
        d->setObject_forKey(NSString::fromUTF8(ns->href ? reinterpret_cast<const char *>(ns->href) : ""),
                            NSString::fromUTF8(key));
    }
    for (const xmlAttr *a = element->properties; a; a = a->next) {
        // The string is allocated by libxml2 and must be released through xmlFree; a null one is
        // stored as "".
        std::unique_ptr<xmlChar, decltype(xmlFree)> value(xmlNodeListGetString(element->doc, a->children, 1),
                                                          xmlFree);
        std::string name = reinterpret_cast<const char *>(a->name);
        if (a->ns && a->ns->prefix) name = reinterpret_cast<const char *>(a->ns->prefix) + (":" + name);
        d->setObject_forKey(NSString::fromUTF8(value ? reinterpret_cast<const char *>(value.get()) : ""),
                            NSString::fromUTF8(name));
    }
    // Text is joined across child elements: "x", a child, then "y" gives "xy". Trimming waits
    // until the end so that blanks between pieces survive.
    std::string text;
    for (const xmlNode *child = element->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            addEntry(d.get(), NSString::fromUTF8(nameOf(child)).get(), elementDictionary(child).get());
        else if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content)
            text += reinterpret_cast<const char *>(child->content);
    }
    // Going through addEntry keeps an attribute or child that is itself named "text": both land in
    // an array, the element's own text last.
    if (std::string t = trimmed(text); !t.empty())
        addEntry(d.get(), "text"_ns.get(), NSString::fromUTF8(t).get());
    return d;
}

// libxml2 reports through a global handler unless told otherwise; parse errors stay with the context.
void quiet(void *, const char *, ...) {}

} // namespace

Ref<NSDictionary> pavo::data::dictionaryWithXMLData(NSData *data, Ref<NSError> *error) {
    auto failure = [&](int code, const std::string &message) -> Ref<NSDictionary> {
        if (error) *error = NSError::make("PAVOXMLReader"_ns.get(), code, message);
        return nullptr;
    };
    if (!data || data->length() == 0) return failure(XML_ERR_DOCUMENT_EMPTY, "The XML document is empty.");
    // xmlCtxtReadMemory takes its length as an int, so a larger size must be refused before the
    // cast.
    if (data->length() > size_t(INT_MAX)) return failure(XML_ERR_NO_MEMORY, "The XML document is too large.");
    xmlSetGenericErrorFunc(nullptr, quiet);
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (!ctxt) return failure(XML_ERR_NO_MEMORY, "No memory for the XML parser.");
    // No network, no DTD loading, no entity substitution, no size limits lifted.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlCtxtReadMemory(ctxt.get(), reinterpret_cast<const char *>(data->bytes()), int(data->length()),
                          nullptr, nullptr, options),
        xmlFreeDoc);
    const xmlError *e = xmlCtxtGetLastError(ctxt.get());
    // A tree alone is not enough: an undeclared prefix, for example, is reported at error level
    // although a tree exists. Warnings pass.
    if (!doc || !ctxt->wellFormed || (e && e->level >= XML_ERR_ERROR)) {
        std::string message = e && e->message ? trimmed(e->message) : "The XML document is not well formed.";
        if (e && e->line > 0) message += " (line " + std::to_string(e->line) + ")";
        return failure(e ? e->code : XML_ERR_DOCUMENT_END, message);
    }
    const xmlNode *root = xmlDocGetRootElement(doc.get());
    if (!root) return failure(XML_ERR_DOCUMENT_EMPTY, "The XML document has no root element.");
    Ref<NSMutableDictionary> result = NSMutableDictionary::dictionary();
    result->setObject_forKey(elementDictionary(root), NSString::fromUTF8(nameOf(root)));
    return result;
}
