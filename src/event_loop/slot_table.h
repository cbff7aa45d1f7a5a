// Entries addressed by handles that cannot outlive them.
//
// A handle names a slot and the generation of the entry it was made for. Erasing an entry
// advances its slot's generation, so every handle made for it stops finding anything, even
// after the slot holds a new entry: a registration that has ended can never be mistaken for
// the one that reuses its slot. The first few slots are inline, so a table that stays small
// never touches the heap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarvel {

struct SlotHandle {
  std::uint32_t index = 0;
  std::uint32_t generation = 0;  // 0 is never live: a default handle finds nothing
  friend bool operator==(const SlotHandle&, const SlotHandle&) = default;
};

template <class T, std::size_t InlineSlots>
class SlotTable {
 public:
  SlotTable() = default;
  SlotTable(SlotTable&&) noexcept = default;
  SlotTable& operator=(SlotTable&&) noexcept = default;
  SlotTable(const SlotTable&) = delete;
  SlotTable& operator=(const SlotTable&) = delete;
  ~SlotTable() = default;

  [[nodiscard]] SlotHandle insert(T value) {
    std::size_t index = 0;
    while (index < size_ && slot(index).live) ++index;
    if (index == size_) {
      if (index >= InlineSlots) overflow_.emplace_back();
      ++size_;
    }
    Slot& chosen = slot(index);
    chosen.value = std::move(value);
    chosen.live = true;
    ++live_;
    return {static_cast<std::uint32_t>(index), chosen.generation};
  }

  // The entry the handle was made for, or null once it has been erased.
  [[nodiscard]] T* find(SlotHandle handle) noexcept {
    if (handle.index >= size_) return nullptr;
    Slot& found = slot(handle.index);
    return found.live && found.generation == handle.generation ? &found.value : nullptr;
  }
  [[nodiscard]] const T* find(SlotHandle handle) const noexcept {
    return const_cast<SlotTable*>(this)->find(handle);
  }

  // Erasing through a stale handle changes nothing.
  void erase(SlotHandle handle) noexcept {
    if (find(handle) == nullptr) return;
    Slot& erased = slot(handle.index);
    erased.value = T{};
    erased.live = false;
    // Skipping 0 keeps default handles dead whatever the count has wrapped to.
    if (++erased.generation == 0) erased.generation = 1;
    --live_;
  }

  [[nodiscard]] std::size_t live_count() const noexcept { return live_; }

  // Calls `visit(handle, entry)` for every live entry, in slot order.
  template <class Visit>
  void for_each(Visit visit) {
    for (std::size_t index = 0; index < size_; ++index) {
      Slot& current = slot(index);
      if (current.live)
        visit(SlotHandle{static_cast<std::uint32_t>(index), current.generation}, current.value);
    }
  }

 private:
  struct Slot {
    T value{};
    std::uint32_t generation = 1;
    bool live = false;
  };

  Slot& slot(std::size_t index) noexcept {
    return index < InlineSlots ? inline_[index] : overflow_[index - InlineSlots];
  }

  std::array<Slot, InlineSlots> inline_{};
  std::vector<Slot> overflow_;
  std::size_t size_ = 0;  // slots in use or used before
  std::size_t live_ = 0;
};

}  // namespace tarvel
