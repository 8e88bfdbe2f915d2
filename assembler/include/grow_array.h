// A growing array of plain records. Growth keeps the contents and leaves the
// new room unwritten (realloc), so large arrays move without a copy where the
// system allows it, and room that is never used never costs a page.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

template <typename T>
class grow_array {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    grow_array() = default;
    grow_array(const grow_array&) = delete;
    grow_array& operator=(const grow_array&) = delete;
    grow_array(grow_array&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
    {
    }
    grow_array& operator=(grow_array&& other) noexcept
    {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~grow_array() { std::free(data_); }

    // A copy of the records, and room for exactly them.
    grow_array& operator=(const std::vector<T>& records)
    {
        resize(records.size());
        std::copy(records.begin(), records.end(), data_);
        return *this;
    }

    // The same block holding `size` records of another kind, for a table
    // that takes over another's room once that one is done: realloc gives
    // the room back or keeps it in place, and makes the new records, which
    // start as they come.
    template <typename U>
    grow_array<U> reuse_as(std::size_t size) &&
    {
        grow_array<U> to;
        to.data_ = static_cast<U*>(static_cast<void*>(std::exchange(data_, nullptr)));
        size_ = 0;
        to.resize(size);
        return to;
    }

    // Elements from the old size on are left as they come.
    void resize(std::size_t size)
    {
        if (size == 0) {
            std::free(std::exchange(data_, nullptr));
            size_ = 0;
            return;
        }
        for (;;) {
            if (void* p = std::realloc(data_, size * sizeof(T))) {
                data_ = static_cast<T*>(p);
                size_ = size;
                return;
            }
            // As operator new does: the program's handler, or an exception.
            std::new_handler handler = std::get_new_handler();
            if (!handler)
                throw std::bad_alloc();
            handler();
        }
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

private:
    template <typename U>
    friend class grow_array;

    T* data_ = nullptr;
    std::size_t size_ = 0;
};

// Room of at least this many bytes goes on to the tail of a split whole.
constexpr std::size_t handed_on_room = 4096;

// Cuts `from` after its first `keep` elements for a split, the `moved` ones
// after them going to the start of `to`. Room of a page or more goes on to
// `to` whole, since the tail will fill it and its pages are already
// touched, and `from` keeps an exact copy of its elements, so that a
// finished segment leaves no gap behind it. Less room is copied into room
// of its own: `least` elements, doubled until the moved ones fit. Where
// readers need `spare` elements of room past the last one, both keep that.
template <typename T>
void split_room(grow_array<T>& from, grow_array<T>& to, std::size_t keep, std::size_t moved, std::size_t least,
                std::size_t spare = 0)
{
    if (from.size() * sizeof(T) < handed_on_room) {
        std::size_t room = least;
        while (room < moved + spare)
            room *= 2;
        to.resize(room);
        std::copy_n(from.data() + keep, moved, to.data());
        return;
    }
    grow_array<T> kept;
    kept.resize(std::max<std::size_t>(keep + spare, 1));
    std::copy(from.data(), from.data() + keep, kept.data());
    // The moved ones may start where they go (nothing kept): std::copy may
    // not write onto its own input, memmove may.
    if (moved != 0)
        std::memmove(from.data(), from.data() + keep, moved * sizeof(T));
    to = std::move(from);
    from = std::move(kept);
}
