// Flex trees written as CSS, for comparing the engine with a browser.
//
// A tree is text: a node's CSS declarations followed by its children, each in
// brackets: "width: 300px; flex-direction: row [flex-grow: 1] [width: 50px]".
// The same declarations set the engine's style (applyCss) and, with the
// engine's defaults written out first, the style attribute of a <div>
// (htmlFor), so both sides lay out one description.
#pragma once

#include "platform/flex/FlexNode.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pavo::flex::css {

// Turns bracketed tree text into TreeShape values, then walks those shapes to make either engine
// nodes or nested <div> markup. parseTree recurses once per bracket and shares one index with its
// callers, so each level resumes where its child stopped. build and html both visit a parent
// before its children and siblings in text order. A node's place in Tree::nodes therefore equals
// its number in the markup when the html counter starts at 0. Text that does not parse, or a
// property the engine side does not know, throws instead of being skipped.
struct TreeShape {
    std::string css;
    std::vector<TreeShape> children;
};

// An empty or all-blank string leaves b at npos, and that check must come before e is used in the
// arithmetic. For "  a b " b is 2 and e is 4, so 3 characters are kept and the inner space
// survives.
inline std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\n"), e = s.find_last_not_of(" \t\n");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Reads one node from position i and leaves i on the closing bracket of that node, or at the end
// of the text. The caller consumes the bracket. Declarations run up to the first bracket of either
// kind, so a CSS value cannot contain one.
inline TreeShape parseTree(const std::string &text, size_t &i) {
    TreeShape t;
    size_t start = i;
    while (i < text.size() && text[i] != '[' && text[i] != ']')
        ++i;
    t.css = trim(text.substr(start, i - start));
    while (i < text.size() && text[i] == '[') {
        ++i;
        t.children.push_back(parseTree(text, i));
        // The child must have stopped on its own closing bracket. "a [b" runs off the end and
        // throws here, as does "a [b [c] d]", where the inner level stops at the d because
        // declarations may only come before children.
        if (i >= text.size() || text[i] != ']') throw std::runtime_error("unbalanced tree text: " + text);
        ++i;
        // Blanks between siblings are skipped so the loop sees the next opening bracket. Blanks
        // after the last child go too, which lets the index reach the end of the text for the
        // check in the overload below.
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n'))
            ++i;
    }
    return t;
}

inline TreeShape parseTree(const std::string &text) {
    size_t i = 0;
    TreeShape t = parseTree(text, i);
    // The root has no closing bracket, so parsing must end exactly at the end of the text. "a]"
    // stops at index 1 of 2 and throws.
    if (i != text.size()) throw std::runtime_error("trailing text in tree: " + text);
    return t;
}

// Splits at semicolons, then at the first colon of each piece. A piece without a colon is dropped,
// which is why a trailing "; " does no harm. Order and duplicates are kept, because applyCss
// relies on later declarations overriding earlier ones.
inline std::vector<std::pair<std::string, std::string>> declarations(const std::string &css) {
    std::vector<std::pair<std::string, std::string>> out;
    std::stringstream in(css);
    std::string decl;
    while (std::getline(in, decl, ';')) {
        size_t colon = decl.find(':');
        if (colon == std::string::npos) continue;
        out.emplace_back(trim(decl.substr(0, colon)), trim(decl.substr(colon + 1)));
    }
    return out;
}

// strtof stops at the first character that is not part of the number, and what remains is the
// unit: "50%" gives 50 and "%", passed on as 50, not 0.5. A bare number such as "0" counts as
// points. Other units, such as "2em", throw.
inline Length lengthOf(const std::string &v) {
    if (v == "auto") return Length::autoLength();
    char *end = nullptr;
    float n = std::strtof(v.c_str(), &end);
    std::string unit(end);
    if (unit == "%") return Length::percent(n);
    if (unit == "px" || unit.empty()) return Length::points(n);
    throw std::runtime_error("unknown length " + v);
}

// Runs of white space count as one separator, so no word is ever empty; a blank value gives an
// empty vector.
inline std::vector<std::string> words(const std::string &v) {
    std::vector<std::string> out;
    std::stringstream in(v);
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// Throws on a value outside the table, so a misspelt keyword stops the test instead of leaving the
// engine on its default while the browser lays out something else.
template <class E> E keyword(const std::map<std::string, E> &table, const std::string &v) {
    auto it = table.find(v);
    if (it == table.end()) throw std::runtime_error("unknown keyword " + v);
    return it->second;
}

// Sets the engine style from the declarations. Shorthands set the four
// physical edges as CSS does; the inline-start/end forms set Start and End.
inline void applyCss(Node &node, const std::string &css) {
    // Shared by align-items, align-self and align-content, so a lookup does not check that a value
    // belongs to the property it is given for.
    static const std::map<std::string, Align> aligns = {{"auto", Align::Auto},
                                                        {"flex-start", Align::FlexStart},
                                                        {"center", Align::Center},
                                                        {"flex-end", Align::FlexEnd},
                                                        {"stretch", Align::Stretch},
                                                        {"baseline", Align::Baseline},
                                                        {"space-between", Align::SpaceBetween},
                                                        {"space-around", Align::SpaceAround}};
    static const std::map<std::string, Justify> justifies = {
        {"flex-start", Justify::FlexStart},     {"center", Justify::Center},
        {"flex-end", Justify::FlexEnd},         {"space-between", Justify::SpaceBetween},
        {"space-around", Justify::SpaceAround}, {"space-evenly", Justify::SpaceEvenly}};
    static const std::map<std::string, FlexDirection> directions = {
        {"column", FlexDirection::Column},
        {"column-reverse", FlexDirection::ColumnReverse},
        {"row", FlexDirection::Row},
        {"row-reverse", FlexDirection::RowReverse}};
    static const std::map<std::string, Wrap> wraps = {
        {"nowrap", Wrap::NoWrap}, {"wrap", Wrap::Wrap}, {"wrap-reverse", Wrap::WrapReverse}};
    // Serves two uses: a whole property name such as "left" sets the position, and the part left
    // after cutting "inset-", "margin-", "padding-" or "border-...-width" names an edge. For those
    // cut names at() throws std::out_of_range when the edge is unknown.
    static const std::map<std::string, Edge> edges = {
        {"left", Edge::Left},          {"top", Edge::Top},
        {"right", Edge::Right},        {"bottom", Edge::Bottom},
        {"inline-start", Edge::Start}, {"inline-end", Edge::End}};
    // Expands one to four values to top, right, bottom, left order before setting them. "1px 2px
    // 3px" becomes 1, 2, 3, 2, so left copies right. The member pointer lets margin, padding and
    // border share the code.
    auto boxEdges = [&](Edges Style::*field, const std::string &v) {
        std::vector<std::string> w = words(v);
        if (w.empty() || w.size() > 4) throw std::runtime_error("bad edges " + v);
        if (w.size() == 1)
            w = {w[0], w[0], w[0], w[0]};
        else if (w.size() == 2)
            w = {w[0], w[1], w[0], w[1]};
        else if (w.size() == 3)
            w = {w[0], w[1], w[2], w[1]};
        node.setEdge(field, Edge::Top, lengthOf(w[0]));
        node.setEdge(field, Edge::Right, lengthOf(w[1]));
        node.setEdge(field, Edge::Bottom, lengthOf(w[2]));
        node.setEdge(field, Edge::Left, lengthOf(w[3]));
    };
    // Declarations apply in order, so "margin: 4px; margin-left: auto" ends with an auto left edge
    // and 4 on the others. Exact names are tested before prefixes. In the border branch, 13 is the
    // length of "border-" plus "-width": "border-left-width" has 17 characters, leaving the 4 of
    // "left".
    for (const auto &[k, v] : declarations(css)) {
        if (k == "display")
            node.set(&Style::display, v == "none" ? Display::None : Display::Flex);
        else if (k == "flex-direction")
            node.set(&Style::flexDirection, keyword(directions, v));
        else if (k == "justify-content")
            node.set(&Style::justifyContent, keyword(justifies, v));
        else if (k == "align-items")
            node.set(&Style::alignItems, keyword(aligns, v));
        else if (k == "align-self")
            node.set(&Style::alignSelf, keyword(aligns, v));
        else if (k == "align-content")
            node.set(&Style::alignContent, keyword(aligns, v));
        else if (k == "flex-wrap")
            node.set(&Style::flexWrap, keyword(wraps, v));
        else if (k == "position")
            node.set(&Style::positionType, v == "absolute" ? PositionType::Absolute : PositionType::Relative);
        else if (k == "flex-grow")
            node.set(&Style::flexGrow, std::strtof(v.c_str(), nullptr));
        else if (k == "flex-shrink")
            node.set(&Style::flexShrink, std::strtof(v.c_str(), nullptr));
        else if (k == "flex-basis")
            node.set(&Style::flexBasis, lengthOf(v));
        else if (k == "width")
            node.set(&Style::width, lengthOf(v));
        else if (k == "height")
            node.set(&Style::height, lengthOf(v));
        else if (k == "min-width")
            node.set(&Style::minWidth, lengthOf(v));
        else if (k == "min-height")
            node.set(&Style::minHeight, lengthOf(v));
        else if (k == "max-width")
            node.set(&Style::maxWidth, lengthOf(v));
        else if (k == "max-height")
            node.set(&Style::maxHeight, lengthOf(v));
        else if (k == "direction")
            node.set(&Style::direction, v == "rtl" ? Direction::RTL : Direction::LTR);
        else if (k == "overflow")
            node.set(&Style::overflow, v == "hidden"   ? Overflow::Hidden
                                       : v == "scroll" ? Overflow::Scroll
                                                       : Overflow::Visible);
        else if (k == "aspect-ratio") {
            // "16 / 9" splits into three words and gives about 1.78; a single number is used as it
            // is. The slash needs spaces around it to become a word of its own, and the value must
            // hold at least one word.
            std::vector<std::string> w = words(v);
            float r = std::strtof(w[0].c_str(), nullptr);
            if (w.size() == 3) r /= std::strtof(w[2].c_str(), nullptr);
            node.set(&Style::aspectRatio, r);
        } else if (k == "margin")
            boxEdges(&Style::margin, v);
        else if (k == "padding")
            boxEdges(&Style::padding, v);
        else if (k == "border-width")
            boxEdges(&Style::border, v);
        else if (edges.count(k))
            node.setEdge(&Style::position, edges.at(k), lengthOf(v));
        else if (k.rfind("inset-", 0) == 0)
            node.setEdge(&Style::position, edges.at(k.substr(6)), lengthOf(v));
        else if (k.rfind("margin-", 0) == 0)
            node.setEdge(&Style::margin, edges.at(k.substr(7)), lengthOf(v));
        else if (k.rfind("padding-", 0) == 0)
            node.setEdge(&Style::padding, edges.at(k.substr(8)), lengthOf(v));
        else if (k.rfind("border-", 0) == 0 && k.size() > 13 && k.substr(k.size() - 6) == "-width")
            node.setEdge(&Style::border, edges.at(k.substr(7, k.size() - 13)), lengthOf(v));
        else
            throw std::runtime_error("unknown property " + k);
    }
}

// Nodes of one tree, in document order (the root first); they own nothing
// of each other, so the vector keeps them alive.
struct Tree {
    // Each node has its own heap allocation, so the raw pointers held during build stay valid when
    // the vector grows or the Tree is moved.
    std::vector<std::unique_ptr<Node>> nodes;
    // Needs a tree that build has filled; front() on an empty vector is undefined.
    Node *root() const { return nodes.front().get(); }
};

// Stores the node before recursing, which is what puts parents ahead of their children in the
// vector. The returned pointer is borrowed from the tree. Inserting at childCount() appends, so
// children keep their text order.
inline Node *build(const TreeShape &shape, Tree &tree) {
    tree.nodes.push_back(std::make_unique<Node>());
    Node *n = tree.nodes.back().get();
    applyCss(*n, shape.css);
    for (const TreeShape &c : shape.children)
        n->insertChild(build(c, tree), n->childCount());
    return n;
}

inline Tree build(const std::string &text) {
    Tree tree;
    build(parseTree(text), tree);
    return tree;
}

// The engine's defaults, written into every node so the browser's own differ nowhere.
inline const char *kDefaultCss = "display: flex; box-sizing: border-box; position: relative; "
                                 "flex-direction: column; flex-shrink: 0; align-content: flex-start; "
                                 "min-width: 0; min-height: 0; margin: 0; padding: 0; border: 0 solid; ";

// The counter is passed by reference through the whole recursion, so ids stay unique and follow
// document order. The node's own CSS comes after the defaults, so a property set in both takes the
// node's value.
inline void html(const TreeShape &shape, const std::string &idPrefix, int &counter, std::ostream &out) {
    out << "<div data-id=\"" << idPrefix << counter++ << "\" style=\"" << kDefaultCss << shape.css << "\">";
    for (const TreeShape &c : shape.children)
        html(c, idPrefix, counter, out);
    out << "</div>";
}

} // namespace pavo::flex::css
