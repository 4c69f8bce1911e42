// A JSON text parsed once into flat arrays, for the file data set: readers
// browse it by node index, and Foundation objects are made only for the
// values somebody asks for.
//
// Nodes are 12 bytes: a kind, a size (string bytes, element or member count)
// and one 32-bit payload (an inline integer, an index into the 64-bit number
// table, an offset into the string arena, or the first child's index). The
// children of a container lie side by side, so an element is found by index;
// an object member carries its key as an index into the key table (each
// distinct key text once). Strings are decoded into one arena.
//
// The reader is strict and takes only what the Foundation reader
// (NSJSONSerialization, no options) reads to the same objects. Anything it is
// not sure of (a number past 64 bits or a double, "-0", nesting near the
// limit, a surrogate escape without its pair, anything not JSON) makes
// `parse` answer nothing, and the caller asks the Foundation reader, which
// decides and gives its own error. A duplicate key keeps its first place and
// the last value, as a Foundation dictionary does.
//
// A tree is immutable once parsed and may be read from any thread; the
// caches behind `object` and `member` (shared key texts, sorted member
// indexes of large objects) sit behind one lock, which leaves never take.
#pragma once

#include "platform/objc/NSObject.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class NSString;
class NSNumber;

class PAVOJSONTree {
  public:
    enum Kind : uint8_t { Null, False, True, Int, Int64, UInt64, Double, String, Array, Object };
    using Index = uint32_t;
    static constexpr Index kNone = UINT32_MAX;
    // A value nested this deep goes to the Foundation reader, whose limit is a little deeper.
    static constexpr int kMaxDepth = 511;

    // The tree of a JSON text whose top level is an array or an object, or
    // nothing when the Foundation reader should judge the text.
    static std::shared_ptr<const PAVOJSONTree> parse(std::string_view text);

    Index root() const { return root_; }
    Kind kind(Index i) const { return Kind(node(i).head & 0xF); }
    bool isContainer(Index i) const { return kind(i) == Array || kind(i) == Object; }
    // Elements of an array, members of an object, 0 for a leaf.
    size_t count(Index i) const { return isContainer(i) ? node(i).head >> 4 : 0; }
    // The i-th element or member, kNone past the end.
    Index child(Index container, size_t i) const {
        return i < count(container) ? node(container).at + Index(i) : kNone;
    }
    // The member of an object with this key, kNone when absent.
    Index member(Index object, std::string_view key) const;
    // The key of an object's member node.
    std::string_view keyOf(Index member) const;

    // Foundation objects for the value at the node, as the Foundation reader
    // makes them: immutable containers, shared Booleans and null.
    Ref<NSObject> object(Index i) const;
    // The text of a number node as the number it makes describes itself, made
    // without the number; nil for other nodes and for doubles it cannot vouch for.
    Ref<NSString> numberText(Index i) const;

    // Bytes held by the tree (nodes, numbers, strings, keys).
    size_t memoryBytes() const;

  private:
    struct Node {
        uint32_t head; // kind in the low 4 bits, size above
        uint32_t key;  // an object member's key index
        uint32_t at;   // inline integer bits, number index, arena offset or first child
    };
    // Fixed blocks, so growing never copies what is there (no peak of twice the size).
    template <class T> struct Blocks {
        static constexpr size_t kShift = 14, kSize = size_t(1) << kShift;
        std::vector<std::unique_ptr<T[]>> blocks;
        size_t size = 0;
        T *tail = nullptr; // the last block
        T &operator[](size_t i) { return blocks[i >> kShift][i & (kSize - 1)]; }
        const T &operator[](size_t i) const { return blocks[i >> kShift][i & (kSize - 1)]; }
        void push_back(const T &v) {
            if ((size & (kSize - 1)) == 0) {
                blocks.push_back(std::make_unique_for_overwrite<T[]>(kSize));
                tail = blocks.back().get();
            }
            tail[size++ & (kSize - 1)] = v;
        }
    };
    struct Key {
        uint32_t offset, length; // in the arena
    };
    friend struct PAVOJSONTreeReader;

    const Node &node(Index i) const { return nodes_[i]; }
    std::string_view text(uint32_t offset, uint32_t length) const {
        return std::string_view(arena_).substr(offset, length);
    }
    Ref<NSObject> make(Index i) const;
    Ref<NSString> keyObject(uint32_t key) const;

    Blocks<Node> nodes_;
    Blocks<uint64_t> numbers_; // Int64, UInt64 and Double payloads (bits)
    std::string arena_;        // decoded strings and keys, reserved once (string views stay valid)
    std::vector<Key> keys_;
    Index root_ = kNone;

    Ref<NSNumber> small_[256]; // the integers 0 to 255, made with the tree

    mutable std::mutex cacheLock_;                                 // guards what follows
    mutable std::vector<Ref<NSString>> keyObjects_;                // by key index, made on first use
    mutable std::unordered_map<Index, std::vector<Index>> sorted_; // members of large objects by key
};
