/*
 * Checks the paper the page asks for and sets it for printing. The three measures are decoded
 * first and tested together, so a refused size never reaches the platform and the earlier paper
 * stays in force.
 */
#include "app/print_commands.hpp"

#include <cstdio>
#include <string>

#include "commands/commands.hpp"

namespace merkabo {
namespace {

std::string millimetres(double value) {
  char text[32];
  // %g drops trailing zeros: 80 gives "80" and 72.5 gives "72.5".
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

Result<platform::PrintPaper> decodePrintPaper(const CommandArgs& args) {
  auto width = args.number("widthMm");
  if (!width) return width.failure();
  auto height = args.number("heightMm");
  if (!height) return height.failure();
  auto margin = args.number("marginMm");
  if (!margin) return margin.failure();
  const platform::PrintPaper paper{*width, *height, *margin};
  // The margins must leave some room in both directions: on paper 80 mm wide, a margin of 40 fails
  // because 2 × 40 is not below 80. A NaN fails these comparisons too.
  const bool fits = paper.width_mm >= kPaperMinMm && paper.width_mm <= kPaperMaxWidthMm &&
                    paper.height_mm >= kPaperMinMm && paper.height_mm <= kPaperMaxHeightMm && paper.margin_mm >= 0 &&
                    paper.margin_mm <= kPaperMaxMarginMm && 2 * paper.margin_mm < paper.width_mm &&
                    2 * paper.margin_mm < paper.height_mm;
  if (!fits) {
    return fail("Tamaño de papel no válido: " + millimetres(paper.width_mm) + " × " + millimetres(paper.height_mm) +
                " mm con márgenes de " + millimetres(paper.margin_mm) + " mm.");
  }
  return paper;
}

void addPrintCommands(CommandTable& table) {
  table.add({"set_print_paper", RunOn::MainLoop, [](const CommandArgs& args, Completion done) {
               auto paper = decodePrintPaper(args);
               if (!paper) return done(paper.failure());
               platform::setPrintPaper(*paper);
               done(std::string("null"));
             }});
}

}  // namespace merkabo
