/*
 * Turns the skin's brace markup into plain text plus style runs and link ranges. ParseMarkup walks
 * the text once and collects literal characters in a pending buffer. At each known tag it flushes
 * that buffer through Builder with the current State, then changes the State. Link ends are filled
 * in from the runs after the walk. TextCutLength and the run cap bound the work, and ShouldLogCut
 * limits their log lines.
 */
#include "ui/markup.h"

#include <algorithm>
#include <atomic>

#include "util/log.h"

namespace kv::ui {

namespace {

// Texts are laid out on every paint; a hostile text must not fill the log with the same line.
bool ShouldLogCut() {
  // The counter is shared by the whole process, so only the first 20 cuts of any text are logged.
  static std::atomic<int> logged{0};
  return logged.fetch_add(1, std::memory_order_relaxed) < 20;
}

// Fonts and colours are stacks, so a closer restores the outer value. The flags are nesting
// counts: {b}{b}x{/b}y keeps y bold until the second {/b}.
struct State {
  std::vector<int> fonts;
  std::vector<Color> colors;
  int underline = 0;
  int bold = 0;
  int italic = 0;
  int strike = 0;
  int link = -1;
  std::size_t colorsAtLink = 0;  // colour stack depth when the current link opened
};

class Builder {
 public:
  void Append(const std::string& s, const State& st) {
    if (s.empty()) return;
    const std::size_t start = m_out.plain.size();
    m_out.plain += s;
    MarkupRun run;
    run.start = start;
    run.end = m_out.plain.size();
    run.fontId = st.fonts.empty() ? -1 : st.fonts.back();
    run.color = st.colors.empty() ? 0 : st.colors.back();
    run.underline = st.underline > 0;
    run.bold = st.bold > 0;
    run.italic = st.italic > 0;
    run.strike = st.strike > 0;
    run.link = st.link;
    // In {c X}{a}t{/a} the colour depth is 1 at the link and at the run, so the link colour
    // applies. In {a}{c X}t{/c}{/a} it is 1 against 0, so X wins.
    run.linkColored = st.link >= 0 && st.colors.size() > st.colorsAtLink;
    // Past the cap the text still goes into plain, and the last run stretches over it with its
    // style, so the runs keep covering plain without gaps.
    if (m_out.runs.size() >= kMaxMarkupRuns) {
      if (!m_runsCut && ShouldLogCut()) LOG(INFO) << " UI: text styles cut at " << kMaxMarkupRuns << " runs";
      m_runsCut = true;
      m_out.runs.back().end = run.end;
      return;
    }
    if (!m_out.runs.empty()) {
      MarkupRun& last = m_out.runs.back();
      // Text in the same style merges into the previous run: "a{u}{/u}b" gives one run.
      if (last.end == run.start && last.fontId == run.fontId && last.color == run.color &&
          last.underline == run.underline && last.bold == run.bold && last.italic == run.italic &&
          last.strike == run.strike && last.link == run.link && last.linkColored == run.linkColored) {
        last.end = run.end;
        return;
      }
    }
    m_out.runs.push_back(run);
  }
  // Starts a new line unless the text is empty or already at a line start.
  void LineStart(const State& st) {
    if (!m_out.plain.empty() && m_out.plain.back() != '\n') Append("\n", st);
  }
  MarkupText& Out() { return m_out; }

 private:
  MarkupText m_out;
  bool m_runsCut = false;
};

}  // namespace

std::size_t TextCutLength(const std::string& text) {
  if (text.size() <= kMaxTextBytes) return text.size();
  std::size_t cut = kMaxTextBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  if (ShouldLogCut()) LOG(INFO) << " UI: text of " << text.size() << " bytes cut to " << cut;
  return cut;
}

MarkupText ParseMarkup(const std::string& whole) {
  // Texts are parsed on every paint: only an oversized one is copied.
  std::string cut;
  if (whole.size() > kMaxTextBytes) cut = whole.substr(0, TextCutLength(whole));
  const std::string& text = whole.size() > kMaxTextBytes ? cut : whole;
  bool linksCut = false;
  Builder b;
  State st;
  std::string pending;
  auto flush = [&] {
    b.Append(pending, st);
    pending.clear();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char ch = text[i];
    if (ch != '{') {
      pending.push_back(ch);
      ++i;
      continue;
    }
    // Any brace before the first '}' belongs to the tag name, so "{x{b}" is one unknown tag shown
    // as written. A '{' with no later '}' makes the rest of the text literal.
    const std::size_t close = text.find('}', i + 1);
    if (close == std::string::npos) {
      pending.append(text, i, std::string::npos);
      break;
    }
    std::string tag = text.substr(i + 1, close - i - 1);
    const bool closer = !tag.empty() && tag[0] == '/';
    if (closer) tag.erase(0, 1);
    std::string name = tag;
    std::string arg;
    const std::size_t space = tag.find(' ');
    if (space != std::string::npos) {
      name = tag.substr(0, space);
      arg = Trim(tag.substr(space + 1));
    }
    bool known = true;
    if (name == "f" || name == "c" || name == "a" || name == "u" || name == "b" || name == "i" ||
        name == "s" || name == "p" || name == "n") {
      // The flush comes first so that pending text keeps the style it was written in.
      flush();
      if (closer) {
        // A closer that meets an empty stack or a zero count changes nothing. {/n} matches no
        // branch.
        if (name == "f" && !st.fonts.empty()) st.fonts.pop_back();
        else if (name == "c" && !st.colors.empty()) st.colors.pop_back();
        else if (name == "a") st.link = -1;
        else if (name == "u" && st.underline > 0) --st.underline;
        else if (name == "b" && st.bold > 0) --st.bold;
        else if (name == "i" && st.italic > 0) --st.italic;
        else if (name == "s" && st.strike > 0) --st.strike;
        else if (name == "p") b.LineStart(st);
      } else if (name == "f") {
        st.fonts.push_back(ParseInt(arg, -1));
      } else if (name == "c") {
        Color c = 0;
        // A colour that does not parse still pushes 0xFF000000, never 0, because 0 means the
        // control's own colour. The push keeps the later {/c} paired.
        if (!ParseColor(arg, c)) c = 0xFF000000;
        st.colors.push_back(c);
      } else if (name == "a" && b.Out().links.size() >= kMaxMarkupLinks) {
        // Text after a capped link gets no link index, so it stays plain.
        if (!linksCut && ShouldLogCut()) LOG(INFO) << " UI: text links cut at " << kMaxMarkupLinks;
        linksCut = true;
        st.link = -1;
      } else if (name == "a") {
        MarkupLink link;
        link.start = b.Out().plain.size();
        link.target = arg;
        b.Out().links.push_back(link);
        st.link = static_cast<int>(b.Out().links.size()) - 1;
        st.colorsAtLink = st.colors.size();
      } else if (name == "u") {
        ++st.underline;
      } else if (name == "b") {
        ++st.bold;
      } else if (name == "i") {
        ++st.italic;
      } else if (name == "s") {
        ++st.strike;
      } else if (name == "p") {
        b.LineStart(st);
      } else if (name == "n") {
        b.Append("\n", st);
      }
    } else {
      known = false;
    }
    if (!known) {
      // Unknown tags join the pending text, braces included.
      pending.append(text, i, close - i + 1);
    }
    i = close + 1;
  }
  flush();
  MarkupText out = std::move(b.Out());
  // Link ends are where their runs end; an unclosed link runs to the end of the text.
  // One pass over the runs, so that many links cost linear time.
  for (MarkupLink& link : out.links) link.end = link.start;
  for (const MarkupRun& r : out.runs) {
    if (r.link >= 0) {
      MarkupLink& link = out.links[static_cast<std::size_t>(r.link)];
      // Style changes can split one link over several runs. The link ends at the largest end among
      // them, and a link with no text keeps end == start.
      link.end = std::max(link.end, r.end);
    }
  }
  return out;
}

std::string StripMarkup(const std::string& text) { return ParseMarkup(text).plain; }

}  // namespace kv::ui
