#pragma once
// Printing from the page: the paper of its next print.

#include "common/result.hpp"
#include "platform/window.hpp"

namespace merkabo {
class CommandArgs;
class CommandTable;

// The paper sizes a receipt printer or a sheet printer can take, in millimetres.
inline constexpr double kPaperMinMm = 20;
inline constexpr double kPaperMaxWidthMm = 1000;
inline constexpr double kPaperMaxHeightMm = 5000;
inline constexpr double kPaperMaxMarginMm = 50;

// widthMm, heightMm and marginMm of the arguments, or the refusal text when
// they are no paper ("Tamaño de papel no válido: …").
Result<platform::PrintPaper> decodePrintPaper(const CommandArgs& args);

// set_print_paper: the page's next print uses that paper.
void addPrintCommands(CommandTable& table);

}  // namespace merkabo
