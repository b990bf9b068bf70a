/*
 * Turns a domain name into its ASCII form, as URLs need it. The text is read as UTF-8, mapped and
 * normalised run by run through libidn2, and split at dots; each label is then checked and, when
 * it is not ASCII, written as Punycode after "xn--". The Punycode code here serves both ways: it
 * reads back what the library returns, decodes labels that arrive encoded, and writes the result.
 * Labels are checked only after all have been decoded, because right-to-left text in one of them
 * changes the rules for the others.
 */
#include "support/idna.h"

#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/utf8.h"

namespace till::support {
namespace {

// ---- Unicode properties that the checks need ----

enum class Bidi : std::uint8_t { L, R, AL, AN, EN, ES, CS, ET, ON, BN, NSM, Other };
constexpr std::uint8_t kMark = 1;
constexpr std::uint8_t kVirama = 2;

// A stretch of code points with equal properties, reaching up to the first of the next entry.
struct Range {
  char32_t first;
  Bidi bidi;
  std::uint8_t flags;
};

constexpr Range kTable[] = {
#include "support/unicode_table.inc"
};

// upper_bound finds the entry after the one that covers c. The table must be sorted by first and
// begin at 0, or the step back could leave it.
const Range& properties(char32_t c) {
  const auto after = std::upper_bound(std::begin(kTable), std::end(kTable), c,
                                      [](char32_t value, const Range& r) { return value < r.first; });
  return *(after - 1);
}

bool is_mark(char32_t c) { return (properties(c).flags & kMark) != 0; }
bool is_virama(char32_t c) { return (properties(c).flags & kVirama) != 0; }
Bidi bidi_of(char32_t c) { return properties(c).bidi; }
bool is_ascii(std::u32string_view text) {
  return std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; });
}

// A code point that normalisation may join to the one before it: a combining mark, or a Hangul
// vowel or final consonant.
bool joins_previous(char32_t c) {
  return is_mark(c) || (c >= 0x1161 && c <= 0x1175) || (c >= 0x11A8 && c <= 0x11C2);
}

// Kept as they are by URLs' processing; the library's transitional mapping would replace them.
bool is_deviation(char32_t c) { return c == 0xDF || c == 0x3C2 || c == 0x200C || c == 0x200D; }

// ---- Punycode (RFC 3492) ----

constexpr std::uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700, kInitialBias = 72,
                        kInitialN = 128;
// Sums are kept in 64 bits and compared with this 32-bit limit, so an overflow is seen before
// anything wraps.
constexpr std::uint64_t kMaxDelta = 0xFFFFFFFFu;

// Sets the bias for the next number from the size of the last one. The first delta is divided by
// 700 instead of 2, as it also covers the jump from 128 to the script in use. For a first delta of
// 745 and 6 points: 745 / 700 = 1, 1 + 1 / 6 = 1, and 36 * 1 / 39 = 0.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

// A digit below this value ends its number. With bias 72 it is 1 at k = 36 and 72, and 26 at k =
// 108.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return kTmin;
  if (k >= bias + kTmax) return kTmax;
  return k - bias;
}

char digit_char(std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::optional<std::uint32_t> digit_value(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
  return std::nullopt;
}

// Writes the ASCII characters first, then one number for each other character, in rising code
// point order. For "bücher" out starts as "bcher-"; ü is 252, so delta is (252 - 128) * 6 = 744,
// and the "b" before it makes 745. The digits are 10, 21 and 0, giving "bcher-kva".
std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string out;
  for (char32_t c : input) {
    if (c < 0x80) out += static_cast<char>(c);
  }
  const std::size_t basic = out.size();
  std::size_t handled = basic;
  if (basic > 0) out += '-';
  std::uint64_t n = kInitialN, delta = 0;
  std::uint32_t bias = kInitialBias;
  while (handled < input.size()) {
    // m becomes the smallest code point not yet written. One exists, as handled is still below the
    // input's size.
    std::uint64_t m = kMaxDelta;
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    // Each code point skipped stands for one round over all handled + 1 places.
    delta += (m - n) * (handled + 1);
    if (delta > kMaxDelta) return std::nullopt;
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta > kMaxDelta) return std::nullopt;
      if (c != n) continue;
      std::uint64_t q = delta;
      for (std::uint32_t k = kBase;; k += kBase) {
        const std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        out += digit_char(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += digit_char(q);
      bias = adapt(static_cast<std::uint32_t>(delta), static_cast<std::uint32_t>(handled + 1), handled == basic);
      delta = 0;
      ++handled;
    }
    // The round for n is over, so counting goes on at the first place of n + 1.
    ++delta;
    ++n;
  }
  return out;
}

// Undoes punycode_encode; the input comes without "xn--". In "bcher-kva" the digits 10, 21 and 0
// weigh 1, 35 and 1225, so i is 745. With 6 places, 745 / 6 = 124 gives code point 128 + 124 =
// 252, and the remainder 1 puts it after the "b".
std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string out;
  const auto delimiter = input.rfind('-');
  std::size_t at = 0;
  if (delimiter != std::string_view::npos) {
    for (char c : input.substr(0, delimiter)) {
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      out += static_cast<char32_t>(c);
    }
    at = delimiter + 1;
  }
  std::uint64_t n = kInitialN, i = 0;
  std::uint32_t bias = kInitialBias;
  while (at < input.size()) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      // Text that ends in the middle of a number is refused.
      if (at >= input.size()) return std::nullopt;
      const auto digit = digit_value(input[at++]);
      if (!digit) return std::nullopt;
      i += *digit * w;
      if (i > kMaxDelta) return std::nullopt;
      const std::uint32_t t = threshold(k, bias);
      if (*digit < t) break;
      w *= kBase - t;
      if (w > kMaxDelta) return std::nullopt;
    }
    const std::uint64_t length = out.size() + 1;
    bias = adapt(static_cast<std::uint32_t>(i - old_i), static_cast<std::uint32_t>(length), old_i == 0);
    n += i / length;
    // Surrogates and values past the end of Unicode are no characters.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    i %= length;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    // The next number counts from the place after this insertion.
    ++i;
  }
  return out;
}

// ---- Mapping ----

std::string utf8_of(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) encode_utf8(out, c);
  return out;
}

Err<std::string> refused(std::string_view reason) {
  return err("invalid international domain name: " + std::string(reason));
}

// Maps and normalises one run that starts where normalisation cannot reach back, through the
// library's transitional processing: for every code point but the deviations, which never reach
// it, the same mapping as URLs'. The run stands between digits so that the library's checks of
// hyphens, label lengths and a leading combining mark, which URLs leave out or make later, pass.
Result<std::u32string> map_run(std::u32string_view run) {
  const std::string text = "0000" + utf8_of(run) + "0";
  char* ascii = nullptr;
  const int rc = idn2_to_ascii_8z(text.c_str(), &ascii, IDN2_TRANSITIONAL);
  if (rc != IDN2_OK) {
    idn2_free(ascii);
    return refused(idn2_strerror(rc));
  }
  const std::string mapped(ascii);
  idn2_free(ascii);
  std::u32string out;
  // The answer is Punycode when the mapped run is not ASCII, and it holds a dot where the run maps
  // to one, so each label is decoded by itself.
  for (std::size_t start = 0;;) {
    const auto dot = mapped.find('.', start);
    const std::string_view label =
        std::string_view(mapped).substr(start, dot == std::string::npos ? dot : dot - start);
    if (label.starts_with("xn--")) {
      auto decoded = punycode_decode(label.substr(4));
      if (!decoded) return refused(idn2_strerror(IDN2_PUNYCODE_BAD_INPUT));
      out += *decoded;
    } else {
      for (char c : label) out += static_cast<char32_t>(c);
    }
    if (dot == std::string::npos) break;
    out += U'.';
    start = dot + 1;
  }
  // The added digits come off again: "0000ü0" has six code points and leaves one. A run that maps
  // to nothing gives "00000" and so an empty text.
  if (!out.starts_with(U"0000") || !out.ends_with(U"0")) return refused("an unexpected mapping");
  return out.substr(4, out.size() - 5);
}

// The domain mapped and normalised, one run at a time.
Result<std::u32string> map_domain(std::u32string_view input) {
  std::u32string out;
  std::size_t i = 0;
  // A run is one code point with those that may join it, so "a" and U+0308 reach the library
  // together and can become one letter. A lone ASCII character needs only its case lowered.
  while (i < input.size()) {
    const char32_t c = input[i];
    if (is_deviation(c)) {
      out += c;
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < input.size() && joins_previous(input[end])) ++end;
    if (end == i + 1 && c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
    } else {
      auto mapped = map_run(input.substr(i, end - i));
      if (!mapped) return err(std::move(mapped).error());
      out += *mapped;
    }
    i = end;
  }
  return out;
}

// ---- Checks of each label ----

// A zero-width joiner only after a virama; a non-joiner also between joining letters, which the
// library's own check of the label knows.
bool joiners_in_context(const std::u32string& label) {
  bool library_checked = false;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != 0x200C && label[i] != 0x200D) continue;
    if (i > 0 && is_virama(label[i - 1])) continue;
    if (label[i] == 0x200D) return false;
    // The library judges the whole label, so one pass covers its later non-joiners too.
    if (library_checked) continue;
    char* ascii = nullptr;
    const int rc = idn2_to_ascii_8z(utf8_of(label).c_str(), &ascii, IDN2_NONTRANSITIONAL);
    idn2_free(ascii);
    if (rc != IDN2_OK) return false;
    library_checked = true;
  }
  return true;
}

bool is_rtl(Bidi b) { return b == Bidi::R || b == Bidi::AL || b == Bidi::AN; }

// The six conditions of the Bidi rule, for every label of a name with right-to-left text.
bool meets_bidi_rule(const std::u32string& label) {
  // The label must not be empty. Its first character sets the direction, so one that begins with a
  // digit is refused.
  const Bidi first = bidi_of(label.front());
  if (first != Bidi::L && first != Bidi::R && first != Bidi::AL) return false;
  const bool rtl = first != Bidi::L;
  bool en = false, an = false;
  std::optional<Bidi> last;
  for (char32_t c : label) {
    const Bidi b = bidi_of(c);
    switch (b) {
      case Bidi::L:
        if (rtl) return false;
        break;
      case Bidi::R: case Bidi::AL: case Bidi::AN:
        if (!rtl) return false;
        break;
      case Bidi::EN: case Bidi::ES: case Bidi::CS: case Bidi::ET: case Bidi::ON: case Bidi::BN: case Bidi::NSM:
        break;
      case Bidi::Other:
        return false;
    }
    en = en || b == Bidi::EN;
    an = an || b == Bidi::AN;
    // Nonspacing marks at the end are skipped; the character before them counts as the last.
    if (b != Bidi::NSM) last = b;
  }
  if (!last) return false;
  // A right-to-left label may end in a digit of either kind but must not mix EN and AN.
  if (rtl) return (*last == Bidi::R || *last == Bidi::AL || *last == Bidi::EN || *last == Bidi::AN) && !(en && an);
  return *last == Bidi::L || *last == Bidi::EN;
}

}  // namespace

// "Bücher.de" gives "xn--bcher-kva.de". Empty labels are kept with their dots, and label lengths
// are not checked here.
Result<std::string> domain_to_ascii(std::string_view domain) {
  std::u32string input;
  for (std::size_t at = 0; at < domain.size();) {
    const auto c = next_code_point(domain, at);
    // A zero is refused too, as it would cut short the zero-terminated text that the library
    // takes.
    if (!c || *c == 0) return refused("not valid UTF-8");
    input += *c;
  }
  auto mapped = map_domain(input);
  if (!mapped) return err(std::move(mapped).error());

  // Each label as mapped, and as the Unicode that it stands for.
  std::vector<std::u32string> labels, unicode;
  for (std::size_t start = 0;;) {
    const auto dot = mapped->find(U'.', start);
    labels.push_back(mapped->substr(start, dot == std::u32string::npos ? dot : dot - start));
    if (dot == std::u32string::npos) break;
    start = dot + 1;
  }
  bool bidi_domain = false;
  for (const auto& label : labels) {
    std::u32string text = label;
    // Mapping has already lowered "XN--", so both cases are caught here.
    if (label.starts_with(U"xn--")) {
      auto decoded = is_ascii(label) ? punycode_decode(utf8_of(label.substr(4))) : std::nullopt;
      if (!decoded) return refused(idn2_strerror(IDN2_PUNYCODE_BAD_INPUT));
      if (is_ascii(*decoded)) return refused("an A-label that stands for no international name");
      // An A-label must be what processing would make of the Unicode it stands for.
      auto again = map_domain(*decoded);
      // An A-label that stands for U+00DC is refused, for instance, as mapping turns that capital
      // into U+00FC.
      if (!again || *again != *decoded) return refused("an A-label that is not in canonical form");
      text = std::move(*decoded);
    }
    // Known only after the last label, which is why the checks wait for a second loop.
    bidi_domain = bidi_domain || std::any_of(text.begin(), text.end(), [](char32_t c) { return is_rtl(bidi_of(c)); });
    unicode.push_back(std::move(text));
  }

  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::u32string& text = unicode[i];
    // An empty label, as after a trailing dot, has no first character for the checks to read.
    if (!text.empty()) {
      if (is_mark(text.front())) return refused("a label begins with a combining mark");
      if (!joiners_in_context(text)) return refused("a joiner out of context");
      if (bidi_domain && !meets_bidi_rule(text)) return refused("the right-to-left rules are broken");
    }
    if (i > 0) out += '.';
    // An A-label goes out as mapped; its decoded form served only for the checks.
    if (is_ascii(labels[i])) {
      out += utf8_of(labels[i]);
    } else {
      auto encoded = punycode_encode(labels[i]);
      if (!encoded) return refused(idn2_strerror(IDN2_PUNYCODE_OVERFLOW));
      out += "xn--" + *encoded;
    }
  }
  return out;
}

}  // namespace till::support
