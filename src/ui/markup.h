// The inline text markup of the skin's texts:
//   {f n}…{/f} font n of the window's font table   {c #AARRGGBB}…{/c} colour
//   {a}…{/a} or {a target}…{/a} link (numbered from 0 in text order)
//   {u}…{/u} underline  {b}…{/b} bold  {i}…{/i} italic  {s}…{/s} strike-through
//   {p}…{/p} paragraph (starts and ends a line)    {n} line break ({/n} is accepted and ignored)
// A closer without its opener is ignored (the language files carry a few "{/c}" of that kind), and
// anything in braces that is not one of these tags is shown as written.
#pragma once

#include <string>
#include <vector>

#include "ui/ui_types.h"

namespace kv::ui {

struct MarkupRun {
  std::size_t start = 0;  // byte offsets into MarkupText::plain
  std::size_t end = 0;
  int fontId = -1;        // -1: the control's own font
  Color color = 0;        // 0: the control's own colour
  bool underline = false;
  bool bold = false;
  bool italic = false;
  bool strike = false;
  int link = -1;          // link index, -1 outside links
  bool linkColored = false;  // a {c} opened inside the link: its colour wins over the link colour
};

struct MarkupLink {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string target;     // text after "{a " (may be empty)
};

struct MarkupText {
  std::string plain;
  std::vector<MarkupRun> runs;  // cover `plain` without gaps, in order
  std::vector<MarkupLink> links;
};

// What a text may hand to the text layout: the longest text of the language files is about 30 KB
// and has a handful of links, so these cut only hostile or broken texts (a text of megabytes makes
// the text library abort, thousands of links or styles make it quadratic).
inline constexpr std::size_t kMaxTextBytes = 256 * 1024;
inline constexpr std::size_t kMaxMarkupLinks = 256;
inline constexpr std::size_t kMaxMarkupRuns = 4096;

// The length of the longest prefix of `text` that is at most kMaxTextBytes and does not split a
// UTF-8 sequence; logs the cut (the first few times) when it is shorter than the text.
std::size_t TextCutLength(const std::string& text);

// Parses at most TextCutLength(text) bytes; links past kMaxMarkupLinks stay plain text and styles
// past kMaxMarkupRuns runs keep the last run's style. Each cut is logged (the first few times).
MarkupText ParseMarkup(const std::string& text);

// The text without its markup (what a screen reader or a log line would show).
std::string StripMarkup(const std::string& text);

}  // namespace kv::ui
