/*
 * Keeps a stack of frames for each thread, every frame holding the action settings and a shared
 * group with the completion block. begin pushes a frame, commit pops one and flush replaces the
 * bottom one; the last two then mark the group committed and run its block if nothing is pending.
 * Otherwise the block waits until release brings the count to zero.
 */
#include "platform/quartz/CATransaction.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(CATransaction)

namespace {
struct Frame {
    bool disableActions = false;
    double animationDuration = 0.25;
    // Shared, because holders of the group may still release it after the frame has left the
    // stack.
    std::shared_ptr<pavo::quartz::TransactionGroup> group =
        std::make_shared<pavo::quartz::TransactionGroup>();
};
// Index 0 is the implicit transaction; explicit ones stack above it.
std::vector<Frame> &frames() {
    // Starts with one frame, and commit never pops the last, so front and back are valid at any
    // time.
    thread_local std::vector<Frame> stack(1);
    return stack;
}
Frame &top() {
    return frames().back();
}
void finish(Frame &frame) {
    // Must come first: runIfDone returns early while the group is uncommitted.
    frame.group->committed = true;
    frame.group->runIfDone();
}
} // namespace

namespace pavo::quartz {
void TransactionGroup::release() {
    if (pending > 0) --pending;
    runIfDone();
}

void TransactionGroup::runIfDone() {
    if (!committed || pending > 0) return;
    // The block is moved out and the field cleared before the call, so a block that gets back here
    // cannot run twice.
    if (auto block = std::move(completion)) {
        completion = nullptr;
        block();
    }
}

std::vector<std::shared_ptr<TransactionGroup>> openTransactionGroups() {
    // The implicit transaction lasts until a flush, so it waits for nothing.
    std::vector<std::shared_ptr<TransactionGroup>> groups;
    auto &stack = frames();
    for (size_t i = 1; i < stack.size(); ++i)
        groups.push_back(stack[i].group);
    return groups;
}
} // namespace pavo::quartz

void CATransaction::registerClass(pavo::objc::ClassBuilder<CATransaction> &b) {
    b.classMethod("begin", &CATransaction::begin)
        .classMethod("commit", &CATransaction::commit)
        .classMethod("flush", &CATransaction::flush)
        .classMethod("disableActions", &CATransaction::disableActions)
        .classMethod("setDisableActions:", &CATransaction::setDisableActions)
        .classMethod("animationDuration", &CATransaction::animationDuration)
        .classMethod("setAnimationDuration:", &CATransaction::setAnimationDuration);
}

void CATransaction::begin() {
    Frame next;
    // Only the settings are inherited. The new frame has its own group, with no completion block
    // yet.
    next.disableActions = top().disableActions;
    next.animationDuration = top().animationDuration;
    frames().push_back(std::move(next));
}

void CATransaction::commit() {
    auto &stack = frames();
    if (stack.size() < 2) return;
    // The frame leaves the stack before its block runs, so transaction calls made in the block act
    // on the enclosing frame.
    Frame done = std::move(stack.back());
    stack.pop_back();
    finish(done);
}

void CATransaction::flush() {
    Frame &implicit = frames().front();
    Frame done = std::move(implicit);
    // Resets the settings too, so the duration is 0.25 again. Explicit frames above stay open.
    implicit = Frame();
    finish(done);
}

BOOL CATransaction::disableActions() {
    return top().disableActions;
}

void CATransaction::setDisableActions(BOOL disable) {
    top().disableActions = disable;
}

double CATransaction::animationDuration() {
    return top().animationDuration;
}

void CATransaction::setAnimationDuration(double duration) {
    top().animationDuration = duration;
}

std::function<void()> CATransaction::completionBlock() {
    return top().group->completion;
}

void CATransaction::setCompletionBlock(std::function<void()> block) {
    top().group->completion = std::move(block);
}

size_t CATransaction::depth() {
    return frames().size() - 1;
}
