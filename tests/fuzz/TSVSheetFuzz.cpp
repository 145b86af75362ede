// Sheets over arbitrary bytes: the TSV reader, then every row through the dialogue and UI text
// row readers (conditions, scripts and grammars compiled, the end marker's post-processing
// run) and the typed cell readers. The cells delivered must be the text split exactly.

#include "ri18n/DialogSheets.h"
#include "ri18n/Languages.h"
#include "ri18n/ParseTSVHost.h"
#include "ri18n/SheetLoading.h"
#include "rs/Trace.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    rs::traceHook = [](const char*) {};
    const char* text = reinterpret_cast<const char*>(data);
    size_t cells = 0;
    auto file = std::make_shared<ri18n::DialogFile>();
    ri18n::DialogSheetState state;
    ParseTSVHost::parseText(text, size, [&](std::vector<std::string>& row) {
        if (row.empty())
            __builtin_trap();
        for (const std::string& cell : row)
        {
            if (cell.find('\t') != std::string::npos || cell.find('\n') != std::string::npos ||
                cell.find('\r') != std::string::npos)
                __builtin_trap();
        }
        cells += row.size();
        std::vector<std::string> copy = row;
        ri18n::readDialogRow(state, row);
        ri18n::readUiTextRow(copy);
        const int last = static_cast<int>(row.size()) - 1;
        ParseTSVHost::readPercent(row, last, 1.0);
        ParseTSVHost::readInts(row, last, ",");
        ParseTSVHost::readConstructorList(row, last, ',');
        ParseTSVHost::readColor(row, last);
        ParseTSVHost::readValue(row[static_cast<size_t>(last)].c_str());
    });
    if (cells > size + 2)
        __builtin_trap();
    file->lines = std::move(state.lines);
    file->firstLineByKey = std::move(state.firstLineByKey);
    ri18n::compileScripts(file);
    for (ri18n::DialogLine& line : file->lines)
        line.getText();
    ri18n::clearTexts();
    ri18n::resetUiSheetState();
    rs::traceHook = nullptr;
    return 0;
}
