// A ring of bytes between one producer and one consumer that may interrupt each other (an
// interrupt handler and a thread). Each side writes only its own index; the indices run freely
// and wrap as unsigned numbers, so full and empty differ without a spare slot. A byte offered to
// a full ring is refused and counted; the bytes already held are left as they are.
#pragma once

#include <atomic>
#include <cstdint>

namespace zel::ring {

template <std::uint32_t Size>
class ByteRing {
    static_assert(Size > 0 && (Size & (Size - 1)) == 0, "a power of two: the index is masked");

public:
    static constexpr std::uint32_t kSize = Size;

    constexpr ByteRing() = default;
    // Both indices at `start`: where they stand after that many bytes went through.
    constexpr explicit ByteRing(std::uint32_t start) : head_(start), tail_(start) {}

    std::uint32_t count() const { return head_ - tail_; }
    bool empty() const { return head_ == tail_; }
    bool full() const { return count() == Size; }
    std::uint32_t refused() const { return refused_; }

    // Producer: false (and counted) when the ring is full.
    bool put(std::uint8_t byte) {
        const std::uint32_t head = head_;
        if (head - tail_ == Size) {
            refused_ = refused_ + 1;
            return false;
        }
        bytes_[head & (Size - 1)] = byte;
        // The byte is in place before the consumer can see the new head.
        std::atomic_signal_fence(std::memory_order_release);
        head_ = head + 1;
        return true;
    }

    // Consumer: the oldest byte; the ring must not be empty.
    std::uint8_t take() {
        const std::uint32_t tail = tail_;
        const std::uint8_t byte = bytes_[tail & (Size - 1)];
        // The byte is read before the producer may reuse its slot.
        std::atomic_signal_fence(std::memory_order_acquire);
        tail_ = tail + 1;
        return byte;
    }

private:
    volatile std::uint32_t head_ = 0;     // bytes ever put
    volatile std::uint32_t tail_ = 0;     // bytes ever taken
    volatile std::uint32_t refused_ = 0;  // bytes offered while full
    std::uint8_t bytes_[Size] = {};
};

}  // namespace zel::ring
