// The PPMd (variant G) context model shared by the PPM encoder and decoder.
//
// Contexts and symbol states live in the SubAllocator's heap and refer to one
// another by 32-bit offsets (0 = none):
//   context (one 12-byte unit)          state (6 bytes, two per unit)
//   +0  u16 NumStates (0 = raw)         +0 u8  Symbol
//   +2  u16 SummFreq  | one state       +1 u8  Freq
//   +4  u32 Stats     |  (NumStates 1)  +2 u32 Successor (context)
//   +8  u32 Suffix
// A context with a single symbol keeps that symbol's state in place of its
// SummFreq and Stats fields. A raw context is not yet a context: its one state
// records the symbol that followed it and the next raw context, which is how
// the model remembers the recent input until a context is built from it.
//
// Encoder and decoder run the same model; only the choice of a subrange
// differs, so both stay in step byte for byte. When the heap is exhausted the
// model starts afresh (empty tree, fresh estimates, clear masks).
//
// Not thread-safe; one model per call. Raises PpmFailure for states that
// valid streams cannot reach and for range-coder failures.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/compression/ppm/range_coder.h"
#include "engine/compression/ppm/see_context.h"
#include "engine/compression/ppm/sub_allocator.h"

namespace mvr::ppm {

inline constexpr int kMinOrder = 2;
inline constexpr int kMaxOrder = 16;
// The end-of-data symbol: never a byte, so every context escapes it.
inline constexpr int kEndSymbol = -1;

class PpmModel {
 public:
  // `allocator` must outlive the model; `max_order` is 2..16.
  PpmModel(SubAllocator& allocator, int max_order);
  PpmModel(const PpmModel&) = delete;
  PpmModel& operator=(const PpmModel&) = delete;

  // Codes `symbol` (0..255 or kEndSymbol). Returns false once the end symbol
  // has escaped from the empty context; the caller then flushes.
  bool EncodeSymbol(RangeEncoder& encoder, int symbol);
  // Returns the next byte, or kEndSymbol at the end-of-data symbol.
  int DecodeSymbol(RangeDecoder& decoder);

 private:
  struct StateValue {
    std::uint8_t symbol;
    std::uint8_t freq;
    std::uint32_t successor;
  };

  // Heap access by offset.
  std::uint16_t Load16(std::uint32_t at) const {
    std::uint16_t v;
    std::memcpy(&v, heap_ + at, sizeof(v));
    return v;
  }
  std::uint32_t Load32(std::uint32_t at) const {
    std::uint32_t v;
    std::memcpy(&v, heap_ + at, sizeof(v));
    return v;
  }
  void Store16(std::uint32_t at, std::uint16_t value) { std::memcpy(heap_ + at, &value, sizeof(value)); }
  void Store32(std::uint32_t at, std::uint32_t value) { std::memcpy(heap_ + at, &value, sizeof(value)); }
  int NumStates(std::uint32_t context) const { return Load16(context); }
  void SetNumStates(std::uint32_t context, int n) { Store16(context, static_cast<std::uint16_t>(n)); }
  unsigned SummFreq(std::uint32_t context) const { return Load16(context + 2); }
  void SetSummFreq(std::uint32_t context, unsigned v) { Store16(context + 2, static_cast<std::uint16_t>(v)); }
  std::uint32_t Stats(std::uint32_t context) const { return Load32(context + 4); }
  void SetStats(std::uint32_t context, std::uint32_t v) { Store32(context + 4, v); }
  std::uint32_t Suffix(std::uint32_t context) const { return Load32(context + 8); }
  void SetSuffix(std::uint32_t context, std::uint32_t v) { Store32(context + 8, v); }
  static std::uint32_t OneState(std::uint32_t context) { return context + 2; }
  int Symbol(std::uint32_t state) const { return heap_[state]; }
  void SetSymbol(std::uint32_t state, int symbol) { heap_[state] = static_cast<std::uint8_t>(symbol); }
  unsigned Freq(std::uint32_t state) const { return heap_[state + 1]; }
  void SetFreq(std::uint32_t state, unsigned f) { heap_[state + 1] = static_cast<std::uint8_t>(f); }
  std::uint32_t Successor(std::uint32_t state) const { return Load32(state + 2); }
  void SetSuccessor(std::uint32_t state, std::uint32_t v) { Store32(state + 2, v); }
  StateValue ReadState(std::uint32_t state) const;
  void WriteState(std::uint32_t state, const StateValue& value);
  void SwapStates(std::uint32_t a, std::uint32_t b);
  std::uint32_t FindState(std::uint32_t context, int symbol) const;

  // Model lifecycle and update.
  void InitTables();
  void Restart();
  void ClearMask();
  std::uint32_t NewRawContext();
  void AfterSymbol();
  void UpdateModel();
  std::uint32_t CreditSuffix();
  bool AddSymbolToEscapedContexts(const StateValue& found, std::uint32_t successor);
  bool MakeRoot(int skip_count, std::uint32_t suffix_state);
  void Rescale(std::uint32_t context);

  // Coding steps: the subrange of the current symbol in each kind of context,
  // then the shared update.
  std::uint16_t& BinarySumm(std::uint32_t context);
  void OnBinaryHit(std::uint32_t state, std::uint16_t& summ);
  void OnBinaryEscape(std::uint32_t state, std::uint16_t& summ);
  void OnFirstHit(std::uint32_t context, std::uint32_t state, unsigned freq, unsigned scale);
  void OnLaterHit(std::uint32_t context, std::uint32_t state);
  void OnSymbol1Escape(std::uint32_t context);
  SeeContext* EscapeEstimate(std::uint32_t context, int unmasked, unsigned& scale);
  unsigned SumUnmasked(std::uint32_t context, int unmasked) const;
  void OnSymbol2Hit(std::uint32_t context, std::uint32_t state, SeeContext* see);
  void OnSymbol2Escape(std::uint32_t context, SeeContext* see, unsigned scale);
  bool StepDown();

  void EncodeBinSymbol(RangeEncoder& encoder, int symbol);
  void EncodeSymbol1(RangeEncoder& encoder, int symbol);
  void EncodeSymbol2(RangeEncoder& encoder, int symbol);
  void DecodeBinSymbol(RangeDecoder& decoder);
  void DecodeSymbol1(RangeDecoder& decoder);
  void DecodeSymbol2(RangeDecoder& decoder);

  SubAllocator& allocator_;
  std::uint8_t* heap_;
  int max_order_;

  std::uint32_t min_context_ = 0;
  std::uint32_t med_context_ = 0;
  std::uint32_t max_context_ = 0;
  std::uint32_t found_state_ = 0;
  int num_masked_ = 0;
  int init_esc_ = 0;
  int order_fall_ = 0;
  std::uint8_t esc_count_ = 0;
  std::uint8_t prev_success_ = 0;
  std::uint8_t char_mask_[256] = {};
  std::uint8_t ns_to_index_[256] = {};
  std::uint8_t ns_to_bs_index_[256] = {};
  SeeContext see_[43][8] = {};
  SeeContext dummy_see_;
  std::uint16_t bin_summ_[128][16] = {};
};

}  // namespace mvr::ppm
