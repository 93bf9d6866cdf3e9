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

MarkupText ParseMarkup(const std::string& text);

// The text without its markup (what a screen reader or a log line would show).
std::string StripMarkup(const std::string& text);

}  // namespace kv::ui
