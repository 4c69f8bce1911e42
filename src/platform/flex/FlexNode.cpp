/*
 * Keeps parent and child links of the tree in step and turns changes into dirtiness. Edits to
 * style, children or the measure hook end in markDirty(), which drops caches from the node upward.
 * Most setters return early when nothing changes; setStyle() dirties without comparing.
 */
#include "platform/flex/FlexNode.h"

#include <algorithm>

namespace pavo::flex {

Node::~Node() {
    detachFromParent();
    for (Node *c : children_)
        c->parent_ = nullptr;
}

void Node::detachFromParent() {
    if (!parent_) return;
    auto &siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    parent_->markDirty();
    parent_ = nullptr;
}

void Node::setEdge(Edges Style::*edges, Edge edge, Length value) {
    Length &slot = (style_.*edges)[size_t(edge)];
    if (slot == value) return;
    slot = value;
    markDirty();
}

void Node::setStyle(const Style &style) {
    style_ = style;
    markDirty();
}

void Node::insertChild(Node *child, size_t index) {
    if (!child || child == this) return;
    child->detachFromParent();
    // Clamped after the detach, which may have shortened this same list: moving a in [a, b, c] to
    // index 3 inserts at 2.
    index = std::min(index, children_.size());
    children_.insert(children_.begin() + ptrdiff_t(index), child);
    child->parent_ = this;
    markDirty();
}

void Node::removeChild(Node *child) {
    if (child && child->parent_ == this) child->detachFromParent();
}

void Node::removeAllChildren() {
    if (children_.empty()) return;
    for (Node *c : children_)
        c->parent_ = nullptr;
    children_.clear();
    markDirty();
}

void Node::setChildren(const std::vector<Node *> &children) {
    if (children == children_) return;
    for (Node *c : children_)
        c->parent_ = nullptr;
    children_.clear();
    for (Node *c : children) {
        // Old children were orphaned above, so a parent equal to this marks a duplicate: {a, b, a}
        // becomes [a, b].
        if (!c || c == this || c->parent_ == this) continue;
        c->detachFromParent();
        c->parent_ = this;
        children_.push_back(c);
    }
    markDirty();
}

void Node::setMeasureFunc(MeasureFunc fn) {
    if (measure_ == fn) return;
    measure_ = fn;
    markDirty();
}

void Node::clearCaches() {
    hasLayoutCache_ = false;
    measureCount_ = 0;
    measureNext_ = 0;
}

void Node::markDirty() {
    for (Node *n = this; n; n = n->parent_) {
        // Read before the flag is set, because the stop test below needs the earlier state.
        const bool was = n->dirty_;
        n->dirty_ = true;
        n->clearCaches();
        // An ancestor already dirty has clean caches above it dropped already.
        if (was && n != this) break;
    }
}

} // namespace pavo::flex
