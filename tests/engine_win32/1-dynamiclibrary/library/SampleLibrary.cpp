// A shared library for the dynamic-library tests: plain C symbols, so that it can be unloaded.

extern "C" {

__attribute__((visibility("default"))) int vantuSampleAnswer()
{
    return 42;
}

static int s_calls = 0;

__attribute__((visibility("default"))) int vantuSampleCount()
{
    return ++s_calls;
}
}
