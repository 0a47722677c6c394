/*
 * Codes each symbol with an adaptive range-coder interval and learns from it. EncodeSymbol and
 * DecodeSymbol start in the longest current context and escape to shorter suffix contexts until
 * found_state_ is set, then AfterSymbol chooses the next context or updates the tree. The decoder
 * rebuilds the same model from the symbols it decodes, so both directions must change frequencies,
 * list order and masks in the same sequence. Contexts and states live in the allocator's heap as
 * 32-bit offsets, with 0 meaning none. When the heap is full, both sides restart from the initial
 * tree after the same symbol.
 */
#include "engine/compression/ppm/ppm_model.h"

#include <cstring>

namespace mvr::ppm {

namespace {

// One symbol byte, one frequency byte and a four-byte successor. Two states share an allocator
// unit, which is why 256 root states take 128 units.
constexpr std::uint32_t kStateSize = 6;
// Frequencies are stored in one byte. A hit adds 4, so 124 can reach 128 before Rescale halves it,
// and the further 4 that Rescale adds still fits.
constexpr unsigned kMaxFreq = 124;
constexpr int kTotBits = 14;
constexpr unsigned kInterval = 1u << 7;
constexpr unsigned kBinScale = 1u << kTotBits;
constexpr int kRootSymbols = 256;

// Initial escape estimates of the binary contexts, by suffix size and success.
constexpr std::uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545, 0x63D1, 0x5D9D,
                                           0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};
// Escape frequency of a context born from a binary one, by that context's
// escape probability: the exponential symbol distribution's expectation.
constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// (summ + 2^(7-2)) >> 7: the rounded share of one adaptation period.
inline unsigned BinMean(unsigned summ) { return (summ + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

}  // namespace

PpmModel::PpmModel(SubAllocator& allocator, int max_order)
    : allocator_(allocator), heap_(allocator.Base()), max_order_(max_order) {
  // Checked before Restart, whose chain loop ends only when its order count equals max_order_. The
  // upper limit also bounds the pending array in MakeRoot.
  if (max_order < kMinOrder || max_order > kMaxOrder) Fail("model order out of range");
  InitTables();
  Restart();
}

// --- heap access ---

PpmModel::StateValue PpmModel::ReadState(std::uint32_t state) const {
  return StateValue{heap_[state], heap_[state + 1], Successor(state)};
}
void PpmModel::WriteState(std::uint32_t state, const StateValue& value) {
  heap_[state] = value.symbol;
  heap_[state + 1] = value.freq;
  SetSuccessor(state, value.successor);
}
// Exchanges contents, not links: an offset held by the caller names the other symbol afterwards,
// so callers must move found_state_ along.
void PpmModel::SwapStates(std::uint32_t a, std::uint32_t b) {
  std::uint8_t tmp[kStateSize];
  std::memcpy(tmp, heap_ + a, kStateSize);
  std::memmove(heap_ + a, heap_ + b, kStateSize);
  std::memcpy(heap_ + b, tmp, kStateSize);
}

// The state of `symbol` in a context of two or more symbols. A suffix context
// holds every symbol of its longer contexts, so a miss means a broken model.
std::uint32_t PpmModel::FindState(std::uint32_t context, int symbol) const {
  std::uint32_t state = Stats(context);
  for (int i = NumStates(context); i > 0; --i, state += kStateSize) {
    if (Symbol(state) == symbol) return state;
  }
  Fail("symbol missing from its suffix context");
}

// --- lifecycle ---

void PpmModel::InitTables() {
  for (int i = 0; i < 256; ++i) {
    // Indexed by symbol count minus 1. The values are even because BinarySumm adds prev_success_
    // in the low bit, so the largest, 14, gives column 15 of 16.
    ns_to_bs_index_[i] = static_cast<std::uint8_t>(i < 6 ? 2 * i : (i < 50 ? 12 : 14));
    // Maps a count of unmasked symbols, minus 1, to a row of see_: four exact rows, then groups of
    // 2, 4 and 8. For 20 symbols, i is 19 and the row is 8 + (7 >> 2) = 9; i = 255 gives 42, the
    // last of the 43 rows.
    int index;
    if (i < 4) {
      index = i;
    } else if (i < 4 + 8) {
      index = 4 + ((i - 4) >> 1);
    } else if (i < 4 + 8 + 32) {
      index = 4 + 4 + ((i - 4 - 8) >> 2);
    } else {
      index = 4 + 4 + 8 + ((i - 4 - 8 - 32) >> 3);
    }
    ns_to_index_[i] = static_cast<std::uint8_t>(index);
  }
  dummy_see_.shift = kPeriodBits;
}

// The starting model: the empty context with all 256 symbols at frequency 1,
// under it a chain of single-symbol contexts (symbol 0) down to the maximum
// order, the last of them raw.
void PpmModel::Restart() {
  // Discards every context at once, so all offsets held from before are void. The update code must
  // return after a restart without touching its old states.
  allocator_.Init();
  ClearMask();
  prev_success_ = 0;
  // Counts how many orders min_context_ lies below the maximum. Coding starts in the suffix of the
  // maximum-order context, hence 1.
  order_fall_ = 1;

  std::uint32_t root = allocator_.AllocContext();
  std::uint32_t stats = allocator_.AllocUnits(kRootSymbols / 2);
  if (root == 0 || stats == 0) Fail("model memory too small for the empty context");
  SetNumStates(root, kRootSymbols);
  // The 256 symbols take one count each and the remaining 1 is the escape share, without which the
  // end symbol could not be coded.
  SetSummFreq(root, kRootSymbols + 1);
  SetStats(root, stats);
  SetSuffix(root, 0);
  for (int i = 0; i < kRootSymbols; ++i)
    WriteState(stats + kStateSize * i, StateValue{static_cast<std::uint8_t>(i), 1, 0});

  std::uint32_t context = root;
  std::uint32_t state = stats;
  for (int order = 1;; ++order) {
    std::uint32_t child = allocator_.AllocContext();
    if (child == 0) Fail("model memory too small for the starting contexts");
    SetNumStates(child, 1);
    WriteState(OneState(child), StateValue{0, 1, 0});
    SetSuffix(child, context);
    SetSuccessor(state, child);
    context = child;
    if (order == max_order_) break;
    state = OneState(child);
  }
  SetNumStates(context, 0);
  WriteState(OneState(context), StateValue{0, 0, 0});
  max_context_ = context;
  med_context_ = min_context_ = Suffix(context);
  found_state_ = 0;

  for (int i = 0; i < 128; ++i) {
    for (int k = 0; k < 16; ++k) {
      // A share of 16384 given to the hit, larger for higher frequencies. Row 0, column 0 starts
      // at 16384 - 15581 / 2 = 8594, a little over one half.
      bin_summ_[i][k] = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
    }
  }
  for (int i = 0; i < 43; ++i) {
    for (auto& see : see_[i]) see.Init(4 * i + 10);
  }
}

void PpmModel::ClearMask() {
  // Starts at 1, not 0, because a symbol counts as masked when its entry equals esc_count_, and
  // the cleared entries must not match.
  esc_count_ = 1;
  std::memset(char_mask_, 0, sizeof(char_mask_));
}

// A raw context has zero states, but its single state slot is in use: UpdateModel later records
// there the symbol that followed, and MakeRoot reads it to build real contexts. Returns 0 when the
// heap is full, which makes the caller restart.
std::uint32_t PpmModel::NewRawContext() {
  std::uint32_t context = allocator_.AllocContext();
  if (context != 0) {
    SetNumStates(context, 0);
    WriteState(OneState(context), StateValue{0, 0, 0});
    SetSuffix(context, 0);
  }
  return context;
}

// --- coding steps shared by both directions ---

std::uint16_t& PpmModel::BinarySumm(std::uint32_t context) {
  std::uint32_t suffix = Suffix(context);
  if (suffix == 0) Fail("single-symbol empty context");
  int suffix_states = NumStates(suffix);
  unsigned freq = Freq(OneState(context));
  // Zero states or a zero frequency would index before the tables, and a frequency above 128 past
  // the last row. With frequency 3, a suffix of 4 symbols and a preceding success, the estimate is
  // bin_summ_[2][7].
  if (suffix_states == 0 || freq == 0 || freq > 128) Fail("binary context out of range");
  return bin_summ_[freq - 1][prev_success_ + ns_to_bs_index_[suffix_states - 1]];
}

void PpmModel::OnBinaryHit(std::uint32_t state, std::uint16_t& summ) {
  found_state_ = state;
  unsigned freq = Freq(state);
  if (freq < 128) SetFreq(state, freq + 1);
  // Moves the estimate towards a hit: 8192 becomes 8192 + 128 - 64 = 8256. The rounding stops it
  // at 16352, so the escape interval up to 16384 never becomes empty.
  summ = static_cast<std::uint16_t>(summ + kInterval - BinMean(summ));
  prev_success_ = 1;
}

void PpmModel::OnBinaryEscape(std::uint32_t state, std::uint16_t& summ) {
  // Moves the estimate towards an escape: 8192 becomes 8128, and 8128 >> 10 = 7 selects an escape
  // frequency of 4. BinMean is 0 for values below 96, so the hit interval cannot vanish either.
  summ = static_cast<std::uint16_t>(summ - BinMean(summ));
  init_esc_ = kExpEscape[summ >> 10];
  num_masked_ = 1;
  char_mask_[Symbol(state)] = esc_count_;
  prev_success_ = 0;
  found_state_ = 0;
}

void PpmModel::OnFirstHit(std::uint32_t context, std::uint32_t state, unsigned freq, unsigned scale) {
  // Uses the frequency and scale the symbol was coded with, before the additions below. Only a
  // symbol holding over half of the scale counts as a success: 10 of 19 does, 9 of 19 does not.
  prev_success_ = (2 * freq > scale) ? 1 : 0;
  found_state_ = state;
  SetFreq(state, freq + 4);
  SetSummFreq(context, SummFreq(context) + 4);
  if (freq + 4 > kMaxFreq) Rescale(context);
}

void PpmModel::OnLaterHit(std::uint32_t context, std::uint32_t state) {
  SetFreq(state, Freq(state) + 4);
  SetSummFreq(context, SummFreq(context) + 4);
  std::uint32_t previous = state - kStateSize;
  // The caller handles the first state itself, so a previous one exists. Without a swap no rescale
  // is needed, since the frequency is then no higher than its predecessor's.
  if (Freq(state) > Freq(previous)) {
    SwapStates(state, previous);
    found_state_ = previous;
    if (Freq(previous) > kMaxFreq) Rescale(context);
  } else {
    found_state_ = state;
  }
}

void PpmModel::OnSymbol1Escape(std::uint32_t context) {
  int n = NumStates(context);
  num_masked_ = n;
  found_state_ = 0;
  std::uint32_t state = Stats(context);
  for (int i = 0; i < n; ++i, state += kStateSize) char_mask_[Symbol(state)] = esc_count_;
}

// The escape frequency of a context whose symbols are partly masked: the
// adaptive estimate for its kind, or 1 for a context holding every symbol.
SeeContext* PpmModel::EscapeEstimate(std::uint32_t context, int unmasked, unsigned& scale) {
  int n = NumStates(context);
  // The root holds every byte value, so only the end symbol can escape from it, and the smallest
  // share is enough.
  if (n == kRootSymbols) {
    scale = 1;
    return &dummy_see_;
  }
  std::uint32_t suffix = Suffix(context);
  if (suffix == 0) Fail("partial empty context");
  // Packs three yes/no conditions into a column from 0 to 7. With 4 symbols, 2 of them masked, a
  // frequency sum of 30 and a suffix of 10 symbols: 2 < 6 gives 1, 30 < 44 gives 2, 2 > 2 gives 0,
  // so column 3. StepDown ensures at least one unmasked symbol, which keeps the row index from
  // going negative.
  int column = (unmasked < NumStates(suffix) - n ? 1 : 0) + (SummFreq(context) < 11u * n ? 2 : 0) +
               (num_masked_ > unmasked ? 4 : 0);
  SeeContext* see = &see_[ns_to_index_[unmasked - 1]][column];
  scale = see->Mean();
  return see;
}

// The total frequency of the `unmasked` symbols of a context. A suffix context
// holds every symbol of its longer contexts, so fewer means a broken model.
unsigned PpmModel::SumUnmasked(std::uint32_t context, int unmasked) const {
  // The decoder needs this total before it can ask for a position in the scale, so it runs this
  // pass first. The encoder gathers the same total while it looks for its symbol.
  std::uint32_t state = Stats(context);
  unsigned total = 0;
  for (int i = NumStates(context); i > 0 && unmasked > 0; --i, state += kStateSize) {
    if (char_mask_[Symbol(state)] == esc_count_) continue;
    total += Freq(state);
    --unmasked;
  }
  if (unmasked != 0) Fail("masked symbols missing from a suffix context");
  return total;
}

void PpmModel::OnSymbol2Hit(std::uint32_t context, std::uint32_t state, SeeContext* see) {
  see->Update();
  // Must be set before Rescale, which moves the state found here to the front and then updates
  // found_state_.
  found_state_ = state;
  SetFreq(state, Freq(state) + 4);
  SetSummFreq(context, SummFreq(context) + 4);
  if (Freq(state) > kMaxFreq) Rescale(context);
  // Makes every mark of this symbol's escapes stale without clearing the table. A hit in the first
  // context leaves no marks and needs no step.
  ++esc_count_;
}

// Masks every symbol of the context: the unmasked ones just escaped, the
// others were masked already.
void PpmModel::OnSymbol2Escape(std::uint32_t context, SeeContext* see, unsigned scale) {
  int n = NumStates(context);
  num_masked_ = n;
  see->AddEscape(scale);
  std::uint32_t state = Stats(context);
  for (int i = 0; i < n; ++i, state += kStateSize) char_mask_[Symbol(state)] = esc_count_;
}

// Moves to the next shorter context that still has unmasked symbols; false
// below the empty context.
bool PpmModel::StepDown() {
  // A suffix with exactly num_masked_ symbols holds the same symbols as its child, so coding an
  // escape there would tell the decoder nothing; it is skipped but still counted in order_fall_.
  // On false, min_context_ is 0, so no symbol may be coded afterwards.
  do {
    ++order_fall_;
    min_context_ = Suffix(min_context_);
    if (min_context_ == 0) return false;
  } while (NumStates(min_context_) == num_masked_);
  if (NumStates(min_context_) < num_masked_) Fail("suffix context smaller than its child");
  return true;
}

// --- encoder ---

void PpmModel::EncodeBinSymbol(RangeEncoder& encoder, int symbol) {
  std::uint32_t state = OneState(min_context_);
  std::uint16_t& summ = BinarySumm(min_context_);
  if (Symbol(state) == symbol) {
    // The interval uses the old estimate; the update must follow, because the decoder compares
    // against that same old value.
    encoder.EncodeShift(0, summ, kTotBits);
    OnBinaryHit(state, summ);
  } else {
    encoder.EncodeShift(summ, kBinScale, kTotBits);
    OnBinaryEscape(state, summ);
  }
}

void PpmModel::EncodeSymbol1(RangeEncoder& encoder, int symbol) {
  std::uint32_t context = min_context_;
  unsigned scale = SummFreq(context);
  std::uint32_t state = Stats(context);
  if (Symbol(state) == symbol) {
    unsigned freq = Freq(state);
    encoder.Encode(0, freq, scale);
    OnFirstHit(context, state, freq, scale);
    return;
  }
  prev_success_ = 0;
  // Intervals follow the list order, with the escape at the top. With frequencies 5, 3, 1 and
  // scale 11, the second symbol gets [5, 8) and the escape [9, 11).
  unsigned low = Freq(state);
  for (int i = NumStates(context) - 1; i > 0; --i) {
    state += kStateSize;
    if (Symbol(state) == symbol) {
      encoder.Encode(low, low + Freq(state), scale);
      OnLaterHit(context, state);
      return;
    }
    low += Freq(state);
  }
  if (low >= scale) Fail("context without escape frequency");
  encoder.Encode(low, scale, scale);
  OnSymbol1Escape(context);
}

void PpmModel::EncodeSymbol2(RangeEncoder& encoder, int symbol) {
  std::uint32_t context = min_context_;
  int unmasked = NumStates(context) - num_masked_;
  unsigned scale;
  SeeContext* see = EscapeEstimate(context, unmasked, scale);
  std::uint32_t state = Stats(context);
  std::uint32_t hit = 0;
  unsigned low = 0;
  unsigned total = 0;
  // Goes on after the hit because the scale needs the total of all unmasked symbols. With unmasked
  // frequencies 4 and 2 and an escape frequency of 3, the second symbol is coded as [4, 6) of 9
  // and the escape as [6, 9).
  for (int i = NumStates(context); i > 0 && unmasked > 0; --i, state += kStateSize) {
    if (char_mask_[Symbol(state)] == esc_count_) continue;
    if (Symbol(state) == symbol) {
      hit = state;
      low = total;
    }
    total += Freq(state);
    --unmasked;
  }
  if (unmasked != 0) Fail("masked symbols missing from a suffix context");
  scale += total;
  if (hit != 0) {
    encoder.Encode(low, low + Freq(hit), scale);
    OnSymbol2Hit(context, hit, see);
  } else {
    encoder.Encode(total, scale, scale);
    OnSymbol2Escape(context, see, scale);
  }
}

bool PpmModel::EncodeSymbol(RangeEncoder& encoder, int symbol) {
  if (NumStates(min_context_) != 1) {
    EncodeSymbol1(encoder, symbol);
  } else {
    EncodeBinSymbol(encoder, symbol);
  }
  // Each escape leaves found_state_ at 0 and costs one more coded interval, with a Normalize
  // before the next. The decoder normalizes at the same points.
  while (found_state_ == 0) {
    encoder.Normalize();
    if (!StepDown()) return false;
    EncodeSymbol2(encoder, symbol);
  }
  AfterSymbol();
  encoder.Normalize();
  return true;
}

// --- decoder ---

void PpmModel::DecodeBinSymbol(RangeDecoder& decoder) {
  std::uint32_t state = OneState(min_context_);
  std::uint16_t& summ = BinarySumm(min_context_);
  if (decoder.GetShiftCount(kTotBits) < summ) {
    decoder.Decode(0, summ);
    OnBinaryHit(state, summ);
  } else {
    decoder.Decode(summ, kBinScale);
    OnBinaryEscape(state, summ);
  }
}

void PpmModel::DecodeSymbol1(RangeDecoder& decoder) {
  std::uint32_t context = min_context_;
  unsigned scale = SummFreq(context);
  std::uint32_t state = Stats(context);
  unsigned count = decoder.GetCount(scale);
  unsigned high = Freq(state);
  if (count < high) {
    decoder.Decode(0, high);
    OnFirstHit(context, state, high, scale);
    return;
  }
  prev_success_ = 0;
  // Finds the first state whose cumulative frequency exceeds the count. With frequencies 5, 3, 1
  // and count 6, the sum reaches 8 at the second symbol, giving [5, 8); a count of 9 or more is an
  // escape.
  for (int i = NumStates(context) - 1; i > 0; --i) {
    state += kStateSize;
    high += Freq(state);
    if (high > count) {
      decoder.Decode(high - Freq(state), high);
      OnLaterHit(context, state);
      return;
    }
  }
  decoder.Decode(high, scale);
  OnSymbol1Escape(context);
}

void PpmModel::DecodeSymbol2(RangeDecoder& decoder) {
  std::uint32_t context = min_context_;
  int unmasked = NumStates(context) - num_masked_;
  unsigned scale;
  SeeContext* see = EscapeEstimate(context, unmasked, scale);
  unsigned total = SumUnmasked(context, unmasked);
  scale += total;
  unsigned position = decoder.GetCount(scale);
  if (position >= total) {
    decoder.Decode(total, scale);
    OnSymbol2Escape(context, see, scale);
    return;
  }
  std::uint32_t state = Stats(context);
  unsigned high = 0;
  // Needs no end test: position is below the total of the unmasked symbols, so the sum passes it
  // before the list ends.
  for (;; state += kStateSize) {
    if (char_mask_[Symbol(state)] == esc_count_) continue;
    high += Freq(state);
    if (high > position) break;
  }
  decoder.Decode(high - Freq(state), high);
  OnSymbol2Hit(context, state, see);
}

int PpmModel::DecodeSymbol(RangeDecoder& decoder) {
  if (NumStates(min_context_) != 1) {
    DecodeSymbol1(decoder);
  } else {
    DecodeBinSymbol(decoder);
  }
  while (found_state_ == 0) {
    decoder.Normalize();
    if (!StepDown()) return kEndSymbol;
    DecodeSymbol2(decoder);
  }
  // Read before AfterSymbol, which may restart the heap and so overwrite the found state.
  int symbol = Symbol(found_state_);
  AfterSymbol();
  decoder.Normalize();
  return symbol;
}

// --- model update ---

// At the longest context a known continuation is followed directly;
// everything else updates the tree.
void PpmModel::AfterSymbol() {
  std::uint32_t successor = Successor(found_state_);
  // At the maximum order an already built successor needs no tree change. An escape makes
  // order_fall_ positive, so this shortcut is never taken after one and cannot bypass the mask
  // check below.
  if (order_fall_ == 0 && successor != 0 && NumStates(successor) != 0) {
    min_context_ = med_context_ = successor;
    return;
  }
  UpdateModel();
  // The counter is 0 after it wraps or after a restart; cleared entries would then look masked.
  if (esc_count_ == 0) ClearMask();
}

// Halves the frequencies of a context (keeping them sorted, the found state
// first), drops symbols that fall to zero and re-derives the escape share.
void PpmModel::Rescale(std::uint32_t context) {
  int old_n = NumStates(context);
  std::uint32_t stats = Stats(context);
  // Lifts the found state to the front one place at a time, so the others keep their relative
  // order.
  for (std::uint32_t s = found_state_; s != stats; s -= kStateSize) SwapStates(s, s - kStateSize);
  SetFreq(stats, Freq(stats) + 4);
  int esc_freq = static_cast<int>(SummFreq(context) + 4) - static_cast<int>(Freq(stats));
  // Below the maximum order halving rounds up, so a frequency of 1 stays 1. At the maximum order
  // it rounds down, 1 becomes 0, and the symbol is dropped below.
  unsigned adder = order_fall_ != 0 ? 1 : 0;
  SetFreq(stats, (Freq(stats) + adder) >> 1);
  unsigned summ = Freq(stats);
  for (int i = 1; i < old_n; ++i) {
    std::uint32_t p = stats + kStateSize * i;
    esc_freq -= static_cast<int>(Freq(p));
    SetFreq(p, (Freq(p) + adder) >> 1);
    summ += Freq(p);
    if (Freq(p) > Freq(p - kStateSize)) {
      StateValue moving = ReadState(p);
      std::uint32_t q = p;
      do {
        std::memmove(heap_ + q, heap_ + q - kStateSize, kStateSize);
        q -= kStateSize;
      } while (q != stats && moving.freq > Freq(q - kStateSize));
      WriteState(q, moving);
    }
  }
  int n = old_n;
  if (Freq(stats + kStateSize * (old_n - 1)) == 0) {
    int zeros = 0;
    while (Freq(stats + kStateSize * (n - 1)) == 0) {
      ++zeros;
      --n;
    }
    // Each dropped symbol adds 1 to the escape share, as it must be reached through an escape from
    // now on.
    esc_freq += zeros;
    SetNumStates(context, n);
    if (n == 1) {
      StateValue only = ReadState(stats);
      do {
        // Scales the remaining frequency down along with the escape share: 66 with a share of 5
        // goes to 33 and 2, then to 17 and 1.
        only.freq = static_cast<std::uint8_t>(only.freq - (only.freq >> 1));
        esc_freq >>= 1;
      } while (esc_freq > 1);
      allocator_.FreeUnits(stats, (old_n + 1) >> 1);
      found_state_ = OneState(context);
      WriteState(found_state_, only);
      return;
    }
  }
  // Keeps the larger half of the escape share, 3 of 5, so a share of 1 does not drop to 0.
  summ += static_cast<unsigned>(esc_freq - (esc_freq >> 1));
  SetSummFreq(context, summ);
  int n0 = (old_n + 1) >> 1;
  int n1 = (n + 1) >> 1;
  // Shrinking may move the list, so found_state_ is read back from the context.
  if (n0 != n1) SetStats(context, allocator_.ShrinkUnits(stats, n0, n1));
  found_state_ = Stats(context);
}

// Credits a still rare found symbol in the suffix context; returns its state
// there, or 0 when not looked up.
std::uint32_t PpmModel::CreditSuffix() {
  unsigned fs_freq = Freq(found_state_);
  std::uint32_t suffix = Suffix(min_context_);
  if (fs_freq >= kMaxFreq / 4 || suffix == 0) return 0;
  int symbol = Symbol(found_state_);
  std::uint32_t state;
  if (NumStates(suffix) != 1) {
    if (NumStates(suffix) == 0) Fail("raw suffix context");
    state = Stats(suffix);
    if (Symbol(state) != symbol) {
      state = FindState(suffix, symbol);
      // This state is not the first, so a predecessor exists; on equal frequencies the more recent
      // symbol moves ahead.
      if (Freq(state) >= Freq(state - kStateSize)) {
        SwapStates(state, state - kStateSize);
        state -= kStateSize;
      }
    }
    // The limit is 108, so adding 2 stays below kMaxFreq and no rescale is needed here.
    if (Freq(state) < 7 * kMaxFreq / 8) {
      SetFreq(state, Freq(state) + 2);
      SetSummFreq(suffix, SummFreq(suffix) + 2);
    }
  } else {
    state = OneState(suffix);
    if (Freq(state) < 32) SetFreq(state, Freq(state) + 1);
  }
  return state;
}

// Adds the found symbol to every context it escaped from, with a frequency
// estimated from its weight in the context where it was found.
bool PpmModel::AddSymbolToEscapedContexts(const StateValue& found, std::uint32_t successor) {
  int min_n = NumStates(min_context_);
  // The weight of everything but the found symbol, less one per other symbol: a sum of 20, 4
  // symbols and frequency 5 give 20 - 4 - 4 = 12. It is used only after an escape, when the
  // context found has at least two symbols.
  unsigned s0 = SummFreq(min_context_) - min_n - (found.freq - 1u);
  for (std::uint32_t context = med_context_; context != min_context_; context = Suffix(context)) {
    if (context == 0) Fail("escaped context chain broken");
    int n = NumStates(context);
    if (n == 0) Fail("raw context in the escape chain");
    if (n != 1) {
      // An even count fills its units, so one more state needs a further unit; an odd count has a
      // free slot.
      if ((n & 1) == 0) {
        std::uint32_t stats = allocator_.ExpandUnits(Stats(context), n >> 1);
        if (stats == 0) return false;
        SetStats(context, stats);
      }
      unsigned summ = SummFreq(context);
      if (4 * n <= min_n && summ <= 8u * n) summ += 2;
      if (2 * n < min_n) summ += 1;
      SetSummFreq(context, summ);
    } else {
      std::uint32_t stats = allocator_.AllocUnits(1);
      if (stats == 0) return false;
      StateValue only = ReadState(OneState(context));
      // The binary frequency is doubled below 30, so 5 becomes 10, and otherwise set to 120, which
      // leaves room for one hit.
      only.freq = static_cast<std::uint8_t>(only.freq < kMaxFreq / 4 - 1 ? only.freq * 2 : kMaxFreq - 4);
      WriteState(stats, only);
      SetStats(context, stats);
      SetSummFreq(context, only.freq + init_esc_ + (min_n > 3 ? 1 : 0));
    }
    unsigned summ = SummFreq(context);
    // Compares the symbol's weight where it was found with the total here. With frequency 5, s0 =
    // 12 and summ = 10, cf is 160 and sf is 22; 160 is at least 6 * 22 but below 9 * 22, so the
    // new frequency is 4 and summ becomes 14. In the lower branch summ grows by 3 whatever the
    // frequency, and the rest goes to the escape share.
    unsigned cf = 2u * found.freq * (summ + 6);
    unsigned sf = s0 + summ;
    unsigned freq;
    if (cf < 6 * sf) {
      freq = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
      summ += 3;
    } else {
      freq = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
      summ += freq;
    }
    SetSummFreq(context, summ);
    WriteState(Stats(context) + kStateSize * n,
               StateValue{found.symbol, static_cast<std::uint8_t>(freq), successor});
    SetNumStates(context, n + 1);
  }
  return true;
}

void PpmModel::UpdateModel() {
  // Copied first because MakeRoot can change the state's successor, while the code below still
  // needs the old one.
  StateValue found = ReadState(found_state_);
  std::uint32_t suffix_state = CreditSuffix();

  std::uint32_t successor;
  int skip_count = 0;
  if (order_fall_ == 0) {
    if (!MakeRoot(2, 0)) {
      Restart();
      esc_count_ = 0;
      return;
    }
    min_context_ = med_context_ = found.successor;
    return;
  }
  // One order below the maximum, the found state's own successor becomes the next longest context.
  // Further down, a new raw context takes that place.
  if (--order_fall_ == 0) {
    successor = found.successor;
    skip_count = 1;
  } else {
    successor = NewRawContext();
    if (successor == 0) {
      Restart();
      esc_count_ = 0;
      return;
    }
  }
  // The raw longest context now learns which symbol followed it and where that leads.
  if (NumStates(max_context_) == 0) {
    SetSymbol(OneState(max_context_), found.symbol);
    SetSuccessor(OneState(max_context_), successor);
  }
  bool grown = AddSymbolToEscapedContexts(found, successor);
  if (grown && found.successor != 0) {
    if (NumStates(found.successor) == 0) grown = MakeRoot(skip_count, suffix_state);
    if (grown) min_context_ = Successor(found_state_);
  } else if (grown) {
    // With no successor yet, min_context_ stays where it is, so the decrement of order_fall_ above
    // is undone.
    SetSuccessor(found_state_, successor);
    ++order_fall_;
  }
  // A failed allocation can leave the tree half updated, so all of it is dropped.
  if (!grown) {
    Restart();
    esc_count_ = 0;
    return;
  }
  med_context_ = min_context_;
  if (successor == 0) Fail("no successor for the longest context");
  max_context_ = successor;
}

// Builds the contexts that the raw successor of the found state stands for:
// one per suffix level whose state for the symbol still points to it, each
// holding the symbol that followed as its single state.
bool PpmModel::MakeRoot(int skip_count, std::uint32_t suffix_state) {
  std::uint32_t context = min_context_;
  std::uint32_t up_branch = Successor(found_state_);
  if (up_branch == 0) Fail("no raw successor to build");
  int symbol = Symbol(found_state_);
  std::uint32_t pending[kMaxOrder + 2];
  int count = 0;
  bool search = true;

  // With 0 the found state itself gets a new context. With 1 the search starts at the suffix, and
  // with 2 one level lower still, leaving the skipped states pointing to the raw context.
  if (skip_count == 0) {
    pending[count++] = found_state_;
    if (Suffix(context) == 0) search = false;
  } else if (skip_count == 2) {
    context = Suffix(context);
    if (context == 0) Fail("longest context without suffix");
  }
  std::uint32_t state = suffix_state;
  while (search) {
    if (state == 0) {
      context = Suffix(context);
      if (context == 0) Fail("suffix chain ends early");
      state = NumStates(context) != 1 ? FindState(context, symbol) : OneState(context);
    } else {
      context = Suffix(context);  // the suffix state lies one level down
      if (context == 0) Fail("suffix chain ends early");
    }
    // A state that leads elsewhere marks a branch built earlier; its context becomes the suffix of
    // the shortest new one.
    if (Successor(state) != up_branch) {
      context = Successor(state);
      if (context == 0 || NumStates(context) == 0) Fail("no context under a built branch");
      break;
    }
    if (count == kMaxOrder + 2) Fail("branch longer than the model order");
    pending[count++] = state;
    state = 0;
    if (Suffix(context) == 0) break;
  }

  std::uint32_t up_state = OneState(up_branch);
  unsigned up_freq;
  if (NumStates(context) != 1) {
    std::uint32_t p = FindState(context, Symbol(up_state));
    // Estimates the frequency the new contexts start with from the symbol's weight in their
    // suffix. With cf = 3 and s0 = 12 the result is 1 + 1 = 2; with cf = 10 and s0 = 6 it is 1 +
    // 37 / 12 = 4. The check on s0 prevents a division by zero.
    unsigned cf = Freq(p) - 1;
    unsigned s0 = SummFreq(context) - NumStates(context) - cf;
    if (2 * cf > s0 && s0 == 0) Fail("context without escape frequency");
    if (2 * cf <= s0) {
      up_freq = 1 + (5 * cf > s0 ? 1 : 0);
    } else {
      up_freq = 1 + (2 * cf + 3 * s0 - 1) / (2 * s0);
    }
  } else {
    up_freq = Freq(OneState(context));
  }
  SetFreq(up_state, up_freq);
  StateValue up = ReadState(up_state);
  // Runs from the shortest context to the longest, so each child's suffix exists before the child
  // is linked. If memory runs out midway, the caller restarts.
  while (count > 0) {
    std::uint32_t child = allocator_.AllocContext();
    if (child == 0) return false;
    SetNumStates(child, 1);
    WriteState(OneState(child), up);
    SetSuffix(child, context);
    SetSuccessor(pending[--count], child);
    context = child;
  }
  // At the maximum order the raw context itself becomes a real one, using the state filled in
  // above, so states that already point to it stay valid.
  if (order_fall_ == 0) {
    SetNumStates(up_branch, 1);
    SetSuffix(up_branch, context);
  }
  return true;
}

}  // namespace mvr::ppm
