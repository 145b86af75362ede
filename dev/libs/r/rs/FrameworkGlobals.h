#pragma once
// The framework's globals are built in one phase before the program entry, ahead of every
// ordinary static object of the program (whose constructors may already trace, take uids or
// register processes), and destroyed after all of them, in the reverse order.
//
// C++ leaves the order of static objects across files open, so the framework fixes it with
// initialisation priorities (GCC and Clang, ELF): lower numbers are built first and destroyed
// last. The engine's own globals come below 200; the framework's core services (logging, the
// clock's texts, the crash handler's texts) at 200, the registries and frame lists that use
// them at 210, modules built on those (pools, tweens) at 220. Globals that other code may
// reach even earlier or later are function-local objects that are never destroyed (the
// warned-text sets, the delayed calls, the garbage queues).
//
// Constant data of the modules above (the text-cleaning pairs are ri18n::cleaningPairs in
// ri18n/TextPostProcess.h, the easing curves, the shader parameter names) is built where each
// module defines it, as constants wherever it can be.

#define R_FRAMEWORK_BASE_GLOBAL __attribute__((init_priority(200)))
#define R_FRAMEWORK_GLOBAL __attribute__((init_priority(210)))
#define R_FRAMEWORK_MODULE_GLOBAL __attribute__((init_priority(220)))
