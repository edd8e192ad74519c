// Compiled rules and the Matcher of rules.hpp. The literal searcher is in
// substring_search.cpp, the rewrite of patterns before the regex engine in pattern_prepass.cpp.
#include "quorvel/core/match/rules.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <utility>

#include "match/class_sequence.hpp"
#include "match/pattern_prepass.hpp"
#include "match/regex_options.hpp"
#include "match/regex_prefilter.hpp"
#include "match/substring_search.hpp"

namespace quorvel {

namespace {

struct RegexForm {
  std::unique_ptr<RE2> re;
  // Whether a search over a buffer of many lines finds every line's match. A rule matches a
  // line when some stretch of it matches; that stretch is in the buffer too, with the same
  // bytes. Only assertions that look past the stretch can tell the two apart:
  //  - \b and \B see "no character" at either end of a line, and in the buffer a LF, a CR
  //    (of a CR LF end) or the buffer's own end: none of them is a word character, so they
  //    agree. Inside the line both see the same bytes.
  //  - ^ and \A mean the line's start per line but only the buffer's start over a buffer;
  //    $ and \z mean the line's end (after its CR is gone) but the buffer's end. Even in
  //    multi-line mode $ fails before the CR of a CR LF line. So any of these, outside
  //    brackets and \Q...\E, makes the rule unsearchable, even where it could not matter.
  // Dot-all, negated classes or a pattern holding a line feed may find a stretch across
  // lines in the buffer, which the caller's per-line confirmation throws away.
  bool searchable = false;
  // Literal pieces every match contains, when the expression has them: text without any
  // is rejected without running the expression.
  std::optional<detail::CaselessLiteralSet> prefilter;
  // A row of byte classes every match contains, kept when it is the whole expression as far
  // as lines go (it then answers alone) or when no literal piece exists.
  std::optional<detail::ClassSequence> sequence;
};

}  // namespace

struct CompiledRule::Impl {
  using Form = std::variant<detail::SubstringSearcher, RegexForm>;
  Form form;

  explicit Impl(Form f) : form(std::move(f)) {}

  // A copy compiles its own regex: the engine builds its automaton lazily behind locks, and
  // threads sharing one run slower than one thread alone. Compiling cannot fail here, since
  // the same text with the same options compiled once already.
  Impl(const Impl& other) : form(copy_form(other.form)) {}

 private:
  static Form copy_form(const Form& source) {
    if (const auto* regex = std::get_if<RegexForm>(&source)) {
      return RegexForm{std::make_unique<RE2>(regex->re->pattern(), regex->re->options()),
                       regex->searchable, regex->prefilter, regex->sequence};
    }
    return std::get<detail::SubstringSearcher>(source);
  }
};

CompiledRule::CompiledRule(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CompiledRule::CompiledRule(const CompiledRule& other)
    : impl_(std::make_unique<Impl>(*other.impl_)) {}
CompiledRule& CompiledRule::operator=(const CompiledRule& other) {
  if (this != &other) impl_ = std::make_unique<Impl>(*other.impl_);
  return *this;
}
CompiledRule::CompiledRule(CompiledRule&&) noexcept = default;
CompiledRule& CompiledRule::operator=(CompiledRule&&) noexcept = default;
CompiledRule::~CompiledRule() = default;

bool CompiledRule::is_match(Bytes line) const {
  if (const auto* literal = std::get_if<detail::SubstringSearcher>(&impl_->form)) {
    return literal->find(line) != detail::SubstringSearcher::npos;
  }
  const RegexForm& regex = std::get<RegexForm>(impl_->form);
  if (regex.sequence) {
    const bool found = regex.sequence->find(line, 0) != detail::ClassSequence::npos;
    if (!found || regex.sequence->exact()) return found;
  }
  if (regex.prefilter && regex.prefilter->find(line, 0) == detail::CaselessLiteralSet::npos) {
    return false;
  }
  return regex.re->Match(line, 0, line.size(), RE2::UNANCHORED, nullptr, 0);
}

bool CompiledRule::block_searchable() const {
  if (const auto* regex = std::get_if<RegexForm>(&impl_->form)) return regex->searchable;
  return true;  // a literal's bytes are the same wherever they lie
}

bool CompiledRule::matches_every_line() const {
  if (const auto* literal = std::get_if<detail::SubstringSearcher>(&impl_->form)) {
    return literal->needle().empty();
  }
  return std::get<RegexForm>(impl_->form).re->pattern().empty();
}

std::size_t CompiledRule::find_in(Bytes buffer, std::size_t from) const {
  if (const auto* literal = std::get_if<detail::SubstringSearcher>(&impl_->form)) {
    return literal->find(buffer, from);
  }
  if (from > buffer.size()) return npos;
  const RegexForm& regex = std::get<RegexForm>(impl_->form);
  // A place where a required piece starts is enough for the caller, which confirms the
  // line; the engine's own search for a match's start is many times slower.
  if (regex.prefilter) return regex.prefilter->find(buffer, from);
  if (regex.sequence) return regex.sequence->find(buffer, from);
  re2::StringPiece found;
  if (!regex.re->Match(buffer, from, buffer.size(), RE2::UNANCHORED, &found, 1)) return npos;
  return static_cast<std::size_t>(found.data() - buffer.data());
}

CompiledRule::Match CompiledRule::find_match(Bytes line, std::size_t from, std::size_t end) const {
  end = std::min(end, line.size());
  if (from > end) return {};
  const Bytes searched = line.substr(0, end);
  if (const auto* literal = std::get_if<detail::SubstringSearcher>(&impl_->form)) {
    const std::size_t at = literal->find(searched, from);
    if (at == detail::SubstringSearcher::npos) return {};
    return {at, at + literal->needle().size()};
  }
  const RegexForm& regex = std::get<RegexForm>(impl_->form);
  // Every match holds one of the pieces: none in the searched stretch, no match in it.
  if (regex.prefilter &&
      regex.prefilter->find(searched, from) == detail::CaselessLiteralSet::npos) {
    return {};
  }
  if (regex.sequence && regex.sequence->find(searched, from) == detail::ClassSequence::npos) {
    return {};
  }
  re2::StringPiece found;
  if (!regex.re->Match(line, from, end, RE2::UNANCHORED, &found, 1)) return {};
  const auto start = static_cast<std::size_t>(found.data() - line.data());
  return {start, start + found.size()};
}

namespace {

// The rule's compiled form, or nothing when the regex engine (or the pre-pass in front of
// it) refuses the pattern.
std::unique_ptr<CompiledRule::Impl> compile_rule(const RuleIn& rule) {
  if (!rule.regex && !rule.ignore_case) {
    return std::make_unique<CompiledRule::Impl>(detail::SubstringSearcher(rule.pattern));
  }
  const auto prepared =
      detail::prepare_pattern(rule.regex ? rule.pattern : escape_pattern(rule.pattern));
  if (!prepared) return nullptr;
  auto re = std::make_unique<RE2>(prepared->text, detail::rule_regex_options(rule.ignore_case));
  if (!re->ok()) return nullptr;
  auto prefilter = detail::regex_prefilter(*re);
  auto sequence = detail::class_sequence(*re);
  if (sequence && prefilter && !sequence->exact()) sequence.reset();
  return std::make_unique<CompiledRule::Impl>(RegexForm{std::move(re), !prepared->has_text_anchors,
                                                        std::move(prefilter), std::move(sequence)});
}

}  // namespace

std::variant<Matcher, std::string> Matcher::compile(const std::vector<RuleIn>& rules) {
  Matcher matcher;
  for (const RuleIn& rule : rules) {
    auto impl = compile_rule(rule);
    if (!impl) return "invalid pattern: " + rule.pattern;
    (rule.exclude ? matcher.excludes_ : matcher.includes_).push_back(CompiledRule(std::move(impl)));
  }
  return matcher;
}

bool Matcher::matches(Bytes line) const {
  for (const CompiledRule& rule : includes_) {
    if (!rule.is_match(line)) return false;
  }
  for (const CompiledRule& rule : excludes_) {
    if (rule.is_match(line)) return false;
  }
  return true;
}

std::string escape_pattern(std::string_view text) {
  static constexpr std::string_view kSpecial = "#$&()*+-.?[\\]^{|}~";
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (const char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace quorvel
