/*
 * Embeds three font files in the program and hands each out as a pointer and a byte count. The
 * macro emits a start and an end label around the file's bytes, and the accessors subtract one
 * from the other to get the size. The data lies in read-only memory for the whole run, so a
 * receiver must neither write to it nor free it.
 */
#include "extern/imgui/4-menus/ImGuiFonts.h"

// The build passes the files' paths; the assembler copies their bytes into read-only data.
#define VANTU_EMBED(name, path)                                                                                        \
    __asm__(".section .rodata\n"                                                                                       \
            ".balign 16\n"                                                                                             \
            ".globl vantu_font_" #name "\n"                                                                            \
            "vantu_font_" #name ":\n"                                                                                  \
            ".incbin \"" path "\"\n"                                                                                   \
            ".globl vantu_font_" #name "_end\n"                                                                        \
            "vantu_font_" #name "_end:\n"                                                                              \
            ".byte 0\n"                                                                                                \
            ".previous\n");                                                                                            \
    extern "C" const unsigned char vantu_font_##name[];                                                                \
    extern "C" const unsigned char vantu_font_##name##_end[];

// Each path must be a string literal, as it is pasted into the assembler text, and each name must
// be unique in the program because its labels are global.
VANTU_EMBED(material, VANTU_FONT_MATERIAL_ICONS)
VANTU_EMBED(awesome, VANTU_FONT_AWESOME)
VANTU_EMBED(proggy, VANTU_FONT_PROGGY_TINY)

namespace Vantu {

namespace fonts {

namespace {
FontFile file(const unsigned char* begin, const unsigned char* end)
{
    // The end label stands before the extra zero byte, so the size is exactly that of the file.
    return FontFile{begin, static_cast<int32_t>(end - begin)};
}
} // namespace

FontFile materialIcons()
{
    return file(vantu_font_material, vantu_font_material_end);
}
FontFile fontAwesome()
{
    return file(vantu_font_awesome, vantu_font_awesome_end);
}
FontFile proggyTiny()
{
    return file(vantu_font_proggy, vantu_font_proggy_end);
}

} // namespace fonts

} // namespace Vantu
