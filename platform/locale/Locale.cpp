// Locale services on ICU. One immutable State holds everything derived from
// the locale name (collators, separators, patterns, names); SetLocale builds
// a new one outside the lock and swaps it in.
#include "platform/locale/Locale.h"

#include <unicode/coll.h>
#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/tblcoll.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/unistr.h>
#include <unicode/uniset.h>
#include <unicode/usetiter.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace vrx::locale {
namespace {

std::string ToUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Narrow and no-break spaces (CLDR puts U+202F before "AM"/"PM" and U+00A0
// into some patterns) become ordinary spaces, so that what users type
// matches what we print.
std::string PlainSpaces(std::string_view text) {
  static constexpr std::string_view kNarrowNbsp = "\xE2\x80\xAF";
  static constexpr std::string_view kNbsp = "\xC2\xA0";
  std::string plain;
  plain.reserve(text.size());
  // Each no-break sequence, three bytes or two, is replaced by one ASCII space. All other bytes
  // are copied unchanged.
  for (size_t pos = 0; pos < text.size();) {
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with(kNarrowNbsp) || rest.starts_with(kNbsp)) {
      plain.push_back(' ');
      pos += rest.starts_with(kNbsp) ? kNbsp.size() : kNarrowNbsp.size();
    } else {
      plain.push_back(text[pos++]);
    }
  }
  return plain;
}

// Every run of 'y' outside quotes becomes "yyyy".
std::string FullYears(std::string_view pattern) {
  std::string out;
  bool quoted = false;
  // A quote toggles literal mode. A run of y of any length becomes four, so "M/d/yy" gives
  // "M/d/yyyy".
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\'') {
      quoted = !quoted;
      out += c;
    } else if (!quoted && c == 'y') {
      while (i + 1 < pattern.size() && pattern[i + 1] == 'y') ++i;
      out += "yyyy";
    } else {
      out += c;
    }
  }
  return out;
}

// Removes zone fields (z Z v V O X x) outside quotes with the blanks before
// them: the engine's times carry no zone.
std::string WithoutZone(std::string_view pattern) {
  std::string out;
  bool quoted = false;
  // Each zone letter outside quotes is dropped together with the spaces already written before it.
  // Example: "h:mm:ss a z" becomes "h:mm:ss a".
  for (char c : pattern) {
    if (c == '\'') quoted = !quoted;
    if (!quoted && std::string_view("zZvVOXx").find(c) != std::string_view::npos) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      continue;
    }
    out += c;
  }
  return out;
}

std::string NormaliseName(std::string_view name) {
  // Drops any suffix from the first "." or "@" and turns hyphens into underscores. Example:
  // "de-DE.UTF-8" becomes "de_DE". An empty name, "C" or "POSIX" (so also "C.UTF-8") falls back to
  // "en_US".
  std::string n(name.substr(0, name.find_first_of(".@")));
  for (char& c : n) {
    if (c == '-') c = '_';
  }
  if (n.empty() || n == "C" || n == "POSIX") n = "en_US";
  return n;
}

// Built completely by BuildState before it is published. After that only the asciiSame cache
// changes, and only under gMutex.
struct State {
  icu::Locale locale;
  std::string name;
  std::unique_ptr<icu::Collator> caseSensitive;
  std::unique_ptr<icu::Collator> caseInsensitive;
  // Letters only: what decides the order of cut texts (CompareCutText).
  std::unique_ptr<icu::Collator> primary;
  // Every proper beginning of a contraction of the collation (a text that
  // may still join what follows it into one collation element), and the
  // longest of them in code units.
  std::unordered_set<std::u16string> contractionStarts;
  int32_t longestContractionStart = 0;
  std::string decimalSeparator;
  std::string thousandSeparator;
  std::string shortDate;
  std::string longTime;
  std::string am;
  std::string pm;
  std::array<std::array<std::string, 12>, 2> months;  // [NameWidth][month-1]
  std::array<std::array<std::string, 7>, 2> days;     // [NameWidth][Monday=0]
  CurrencyFormat currency;
  std::unique_ptr<icu::NumberFormat> currencyFormat;
  // SameAsciiCharacter's answers, [ignoreCase][left][right]: 0 not yet
  // asked, 1 equal, 2 different.
  std::array<uint8_t, 2 * 128 * 128> asciiSame{};
};

// Turns any ICU failure status into a LocaleError that names the step and the ICU error.
void Check(UErrorCode status, const char* what) {
  if (U_FAILURE(status)) {
    throw LocaleError(std::string(what) + ": " + u_errorName(status), status);
  }
}

std::unique_ptr<icu::Collator> MakeCollator(const icu::Locale& locale, UColAttributeValue strength) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  Check(status, "collator");
  // String sort: punctuation is never ignored.
  collator->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
  // One status carries both attribute calls, so the single Check after them catches a failure of
  // either.
  collator->setAttribute(UCOL_STRENGTH, strength, status);
  Check(status, "collator attributes");
  return collator;
}

void CollectContractionStarts(State& state) {
  // Contractions are read from the case-sensitive collator. A collator that is not rule-based
  // leaves the set empty, and SafeLength then only strips combining marks.
  auto* rules = dynamic_cast<icu::RuleBasedCollator*>(state.caseSensitive.get());
  if (rules == nullptr) return;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet contractions;
  // With the prefixes of context-dependent weights: conservative, they only
  // make more cut tails unsafe.
  ucol_getContractionsAndExpansions(rules->toUCollator(), contractions.toUSet(), nullptr, true,
                                    &status);
  Check(status, "collation contractions");
  icu::UnicodeSetIterator each(contractions);
  while (each.next()) {
    // Only multi-character strings have proper beginnings to record.
    if (!each.isString()) continue;
    const icu::UnicodeString& text = each.getString();
    // Every proper prefix is stored. Example: if "ch" is a contraction, "c" is added and the
    // longest length becomes at least 1.
    for (int32_t length = 1; length < text.length(); ++length) {
      state.contractionStarts.emplace(reinterpret_cast<const char16_t*>(text.getBuffer()),
                                      static_cast<size_t>(length));
      state.longestContractionStart = std::max(state.longestContractionStart, length);
    }
  }
}

std::string PatternOf(icu::DateFormat* format) {
  icu::UnicodeString pattern;
  if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format)) simple->toPattern(pattern);
  return ToUtf8(pattern);
}

std::unique_ptr<State> BuildState(std::string_view requested) {
  auto state = std::make_unique<State>();
  std::string name = NormaliseName(requested);
  // The canonical ICU name, not the requested one, is what LocaleName reports.
  state->locale = icu::Locale::createCanonical(name.c_str());
  state->name = state->locale.getName();
  // Tertiary strength tells case apart, secondary ignores case but keeps accents, and primary
  // compares base letters only.
  state->caseSensitive = MakeCollator(state->locale, UCOL_TERTIARY);
  state->caseInsensitive = MakeCollator(state->locale, UCOL_SECONDARY);
  state->primary = MakeCollator(state->locale, UCOL_PRIMARY);
  CollectContractionStarts(*state);

  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols decimals(state->locale, status);
  Check(status, "number symbols");
  state->decimalSeparator = ToUtf8(decimals.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
  state->thousandSeparator = ToUtf8(decimals.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol));

  std::unique_ptr<icu::DateFormat> dateFormat(
      icu::DateFormat::createDateInstance(icu::DateFormat::kShort, state->locale));
  std::unique_ptr<icu::DateFormat> timeFormat(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, state->locale));
  // When ICU gives no formatter, fixed patterns are used instead. Short dates are widened to
  // four-digit years, and the medium time pattern loses its zone fields.
  state->shortDate = dateFormat ? PlainSpaces(FullYears(PatternOf(dateFormat.get()))) : "M/d/yyyy";
  state->longTime = timeFormat ? PlainSpaces(WithoutZone(PatternOf(timeFormat.get()))) : "H:mm:ss";

  icu::DateFormatSymbols symbols(state->locale, status);
  Check(status, "date symbols");
  int32_t n = 0;
  // Missing AM/PM strings fall back to "AM" and "PM". The variable n is reused below for the
  // length of each ICU array.
  const icu::UnicodeString* ampm = symbols.getAmPmStrings(n);
  state->am = n > 0 ? PlainSpaces(ToUtf8(ampm[0])) : "AM";
  state->pm = n > 1 ? PlainSpaces(ToUtf8(ampm[1])) : "PM";
  const icu::DateFormatSymbols::DtWidthType widths[2] = {icu::DateFormatSymbols::ABBREVIATED,
                                                         icu::DateFormatSymbols::WIDE};
  for (int w = 0; w < 2; ++w) {
    const icu::UnicodeString* months =
        symbols.getMonths(n, icu::DateFormatSymbols::STANDALONE, widths[w]);
    for (int m = 0; m < 12 && m < n; ++m) state->months[w][m] = ToUtf8(months[m]);
    // ICU numbers week days from 1 = Sunday; ours start on Monday.
    const icu::UnicodeString* days =
        symbols.getWeekdays(n, icu::DateFormatSymbols::STANDALONE, widths[w]);
    // ICU's array starts at index 1 with Sunday. (d + 6) % 7 puts Sunday (d = 0) at 6 and Monday
    // (d = 1) at 0.
    for (int d = 0; d < 7 && d + 1 < n; ++d) state->days[w][(d + 6) % 7] = ToUtf8(days[d + 1]);
  }

  state->currencyFormat.reset(icu::NumberFormat::createCurrencyInstance(state->locale, status));
  Check(status, "currency format");
  // Decimals come from the formatter's maximum fraction digits. The pattern is filled only when
  // the formatter is a DecimalFormat.
  state->currency.decimals = state->currencyFormat->getMaximumFractionDigits();
  if (auto* decimal = dynamic_cast<icu::DecimalFormat*>(state->currencyFormat.get())) {
    icu::UnicodeString pattern;
    decimal->toPattern(pattern);
    state->currency.pattern = ToUtf8(pattern);
  }
  state->currency.symbol = ToUtf8(decimals.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol));
  return state;
}

std::string EnvironmentName() {
  // LC_ALL wins over LANG, and unset or empty variables are skipped. An empty result becomes en_US
  // through NormaliseName.
  for (const char* var : {"LC_ALL", "LANG"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

std::mutex gMutex;
std::unique_ptr<State> gState;  // guarded by gMutex

// Callers hold gMutex.
State& Current() {
  // The state is built lazily on first use from the environment. Because the caller holds the
  // lock, only one thread builds it.
  if (!gState) gState = BuildState(EnvironmentName());
  return *gState;
}

// The compared part of a narrow text: up to the first zero byte, then cut to
// `count` bytes at a character boundary.
std::string_view Limit(std::string_view text, int32_t count) {
  // Text ends at its first zero byte, and a negative count means no further limit. A cut backs off
  // at most 3 continuation bytes to a character start; if it still lands on one, the raw count is
  // kept. Example: "aé" with count 2 keeps "a".
  text = text.substr(0, text.find('\0'));
  if (count < 0 || static_cast<size_t>(count) >= text.size()) return text;
  size_t cut = static_cast<size_t>(count);
  size_t back = 0;
  while (cut > 0 && back < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
    ++back;
  }
  if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = static_cast<size_t>(count);
  return text.substr(0, cut);
}

std::u16string_view Limit(std::u16string_view text, int32_t count) {
  // The UTF-16 form ends at the first zero unit. With a count, the cut moves back one unit rather
  // than separate a high surrogate from its low one.
  text = text.substr(0, text.find(u'\0'));
  if (count < 0 || static_cast<size_t>(count) >= text.size()) return text;
  size_t cut = static_cast<size_t>(count);
  // Do not split a surrogate pair.
  if (cut > 0 && text[cut] >= 0xDC00 && text[cut] <= 0xDFFF && text[cut - 1] >= 0xD800 &&
      text[cut - 1] <= 0xDBFF) {
    --cut;
  }
  return text.substr(0, cut);
}

int Sign(UCollationResult result) { return result < 0 ? -1 : (result > 0 ? 1 : 0); }

// The length of the safe part of a cut text (see CompareCutText): without
// trailing combining marks and the letter they sit on, and without a tail
// that begins a contraction.
int32_t SafeLength(const State& state, const icu::UnicodeString& text) {
  // Walks backwards over code points of non-zero combining class. If any are found, the letter
  // before them is dropped too, because a mark beyond the cut could still attach to it.
  const char16_t* units = reinterpret_cast<const char16_t*>(text.getBuffer());
  int32_t end = text.length();
  bool marks = false;
  while (end > 0) {
    int32_t before = end;
    UChar32 c = 0;
    U16_PREV(units, 0, before, c);
    if (u_getCombiningClass(c) == 0) break;
    end = before;
    marks = true;
  }
  if (marks && end > 0) U16_BACK_1(units, 0, end);
  int32_t safe = end;
  // Tails of growing length are tested, so the longest tail that begins a contraction decides.
  // Example: if "ch" is a contraction, a cut text "ac" has safe length 1, because a following "h"
  // could join the "c".
  for (int32_t length = 1; length <= state.longestContractionStart && length <= end; ++length) {
    if (state.contractionStarts.count(std::u16string(units + end - length, static_cast<size_t>(length))))
      safe = end - length;
  }
  // Never inside a surrogate pair.
  if (safe > 0 && safe < text.length() && U16_IS_TRAIL(units[safe]) && U16_IS_LEAD(units[safe - 1]))
    --safe;
  return safe;
}

CutOrder CompareCut(const State& state, const icu::UnicodeString& left, bool leftCut,
                    const icu::UnicodeString& right, bool rightCut) {
  UErrorCode status = U_ZERO_ERROR;
  // Only primary strength is used, so case and accents never decide a cut comparison.
  const icu::Collator& letters = *state.primary;
  auto lower = [&](const icu::UnicodeString& text, bool cut) {
    // A cut text stands for every text that begins with its safe part, and that part is the lowest
    // member of the range.
    return cut ? icu::UnicodeString(text, 0, SafeLength(state, text)) : text;
  };
  const icu::UnicodeString leftLow = lower(left, leftCut);
  const icu::UnicodeString rightLow = lower(right, rightCut);
  // Appending U+FFFF stands in for the highest text that begins with the safe part.
  auto upper = [](icu::UnicodeString low) { return low.append(static_cast<UChar32>(0xFFFF)); };
  // Left below right: every left text below the lowest right one.
  bool less = false;
  // A cut left is below only if even its highest form is not greater than the lowest right. An
  // uncut left must be strictly less.
  if (leftCut)
    less = letters.compare(upper(leftLow), rightLow, status) != UCOL_GREATER;
  else
    less = letters.compare(leftLow, rightLow, status) == UCOL_LESS;
  // The greater test mirrors the less test with the sides swapped, and runs only when less failed.
  bool greater = false;
  if (!less) {
    if (rightCut)
      greater = letters.compare(upper(rightLow), leftLow, status) != UCOL_GREATER;
    else
      greater = letters.compare(rightLow, leftLow, status) == UCOL_LESS;
  }
  Check(status, "collation");
  // When neither test holds, the ranges overlap and the result is Unknown; this function never
  // returns Equal.
  return less ? CutOrder::Less : (greater ? CutOrder::Greater : CutOrder::Unknown);
}

CutOrder FromSign(int order) {
  return order < 0 ? CutOrder::Less : (order > 0 ? CutOrder::Greater : CutOrder::Equal);
}

}  // namespace

CutOrder CompareCutText(std::string_view left, bool leftCut, std::string_view right, bool rightCut,
                        bool ignoreCase) {
  // When neither text is cut, the full comparison is used and its sign becomes Less, Equal or
  // Greater.
  if (!leftCut && !rightCut) return FromSign(CompareText(left, right, ignoreCase));
  // A count of -1 only ends each text at its first zero.
  left = Limit(left, -1);
  right = Limit(right, -1);
  const icu::UnicodeString l =
      icu::UnicodeString::fromUTF8(icu::StringPiece(left.data(), static_cast<int32_t>(left.size())));
  const icu::UnicodeString r =
      icu::UnicodeString::fromUTF8(icu::StringPiece(right.data(), static_cast<int32_t>(right.size())));
  std::lock_guard lock(gMutex);
  return CompareCut(Current(), l, leftCut, r, rightCut);
}

CutOrder CompareCutText(std::u16string_view left, bool leftCut, std::u16string_view right,
                        bool rightCut, bool ignoreCase) {
  if (!leftCut && !rightCut) return FromSign(CompareText(left, right, ignoreCase));
  left = Limit(left, -1);
  right = Limit(right, -1);
  const icu::UnicodeString l(left.data(), static_cast<int32_t>(left.size()));
  const icu::UnicodeString r(right.data(), static_cast<int32_t>(right.size()));
  std::lock_guard lock(gMutex);
  return CompareCut(Current(), l, leftCut, r, rightCut);
}

void SetLocale(std::string_view name) {
  // The new state is built before the lock is taken, so readers are not blocked while ICU loads
  // data. The old state moves into state, and because the lock was declared after it, the old
  // state is destroyed after the lock is released.
  std::unique_ptr<State> state = BuildState(name);
  std::lock_guard lock(gMutex);
  gState.swap(state);
}

void SetLocaleFromEnvironment() { SetLocale(EnvironmentName()); }

std::string LocaleName() {
  std::lock_guard lock(gMutex);
  return Current().name;
}

int CompareText(std::string_view left, std::string_view right, bool ignoreCase, int32_t count) {
  left = Limit(left, count);
  right = Limit(right, count);
  // Identical texts compared case-sensitively return 0 without taking the lock.
  if (!ignoreCase && left == right) return 0;
  std::lock_guard lock(gMutex);
  const State& state = Current();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Collator& collator = ignoreCase ? *state.caseInsensitive : *state.caseSensitive;
  UCollationResult result = collator.compareUTF8(icu::StringPiece(left.data(), static_cast<int32_t>(left.size())),
                                                 icu::StringPiece(right.data(), static_cast<int32_t>(right.size())),
                                                 status);
  Check(status, "collation");
  // Only the sign is kept: -1, 0 or 1.
  return Sign(result);
}

int CompareText(std::u16string_view left, std::u16string_view right, bool ignoreCase, int32_t count) {
  left = Limit(left, count);
  right = Limit(right, count);
  if (!ignoreCase && left == right) return 0;
  std::lock_guard lock(gMutex);
  const State& state = Current();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Collator& collator = ignoreCase ? *state.caseInsensitive : *state.caseSensitive;
  UCollationResult result = collator.compare(left.data(), static_cast<int32_t>(left.size()), right.data(),
                                             static_cast<int32_t>(right.size()), status);
  Check(status, "collation");
  return Sign(result);
}

bool SameAsciiCharacter(char left, char right, bool ignoreCase) {
  // Equal bytes need no collator when case matters.
  if (!ignoreCase && left == right) return true;
  const auto l = static_cast<unsigned char>(left);
  const auto r = static_cast<unsigned char>(right);
  // Only 7-bit characters have a cache slot; other characters raise LocaleError.
  if (l >= 128 || r >= 128) throw LocaleError("SameAsciiCharacter: not an ASCII character", U_ILLEGAL_ARGUMENT_ERROR);
  std::lock_guard lock(gMutex);
  State& state = Current();
  // The ignoreCase half of the cache comes second, and within a half the slot is left * 128 +
  // right. Example: ignoreCase with 'A' (65) and 'a' (97) gives 16384 + 8320 + 97 = 24801.
  uint8_t& known = state.asciiSame[(ignoreCase ? 128 * 128 : 0) + l * 128 + r];
  if (known == 0) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Collator& collator = ignoreCase ? *state.caseInsensitive : *state.caseSensitive;
    const UCollationResult result =
        // As in CompareText, a text ends at its first zero.
        collator.compareUTF8(icu::StringPiece(&left, l != 0 ? 1 : 0),
                             icu::StringPiece(&right, r != 0 ? 1 : 0), status);
    Check(status, "collation");
    // The answer is cached in the current state, so after a SetLocale the cache starts empty.
    known = result == UCOL_EQUAL ? 1 : 2;
  }
  return known == 1;
}

namespace {

icu::Locale CurrentIcuLocale() {
  std::lock_guard lock(gMutex);
  // Returns a copy, so case mapping runs after the lock is released and a later SetLocale does not
  // affect it.
  return Current().locale;
}

icu::UnicodeString FromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::u16string ToUtf16(const icu::UnicodeString& text) {
  return std::u16string(text.getBuffer(), static_cast<size_t>(text.length()));
}

icu::UnicodeString FromUtf16(std::u16string_view text) {
  return icu::UnicodeString(text.data(), static_cast<int32_t>(text.size()));
}

}  // namespace

std::string UpperCase(std::string_view text) { return ToUtf8(FromUtf8(text).toUpper(CurrentIcuLocale())); }
std::string LowerCase(std::string_view text) { return ToUtf8(FromUtf8(text).toLower(CurrentIcuLocale())); }
std::u16string UpperCase(std::u16string_view text) {
  return ToUtf16(FromUtf16(text).toUpper(CurrentIcuLocale()));
}
std::u16string LowerCase(std::u16string_view text) {
  return ToUtf16(FromUtf16(text).toLower(CurrentIcuLocale()));
}

std::string DecimalSeparator() {
  std::lock_guard lock(gMutex);
  return Current().decimalSeparator;
}

std::string ThousandSeparator() {
  std::lock_guard lock(gMutex);
  return Current().thousandSeparator;
}

std::string ShortDateFormat() {
  std::lock_guard lock(gMutex);
  return Current().shortDate;
}

std::string LongTimeFormat() {
  std::lock_guard lock(gMutex);
  return Current().longTime;
}

std::string TimeAMString() {
  std::lock_guard lock(gMutex);
  return Current().am;
}

std::string TimePMString() {
  std::lock_guard lock(gMutex);
  return Current().pm;
}

std::string MonthName(int month, NameWidth width) {
  if (month < 1 || month > 12) throw std::out_of_range("month number out of range");
  std::lock_guard lock(gMutex);
  // NameWidth::Long selects the wide names, and any other width the abbreviated ones. Month 1 is
  // January.
  return Current().months[width == NameWidth::Long ? 1 : 0][month - 1];
}

std::string DayName(int dayOfWeek, NameWidth width) {
  if (dayOfWeek < 1 || dayOfWeek > 7) throw std::out_of_range("day of week out of range");
  std::lock_guard lock(gMutex);
  // Day 1 is Monday and day 7 is Sunday, following the reordering in BuildState.
  return Current().days[width == NameWidth::Long ? 1 : 0][dayOfWeek - 1];
}

CurrencyFormat Currency() {
  std::lock_guard lock(gMutex);
  return Current().currency;
}

std::string FormatCurrency(double amount) {
  std::lock_guard lock(gMutex);
  icu::UnicodeString out;
  // The lock stays held while formatting, so SetLocale cannot destroy the formatter in use.
  Current().currencyFormat->format(amount, out);
  return ToUtf8(out);
}

}  // namespace vrx::locale
