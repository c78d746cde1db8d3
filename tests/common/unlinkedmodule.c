/* A module that calls a function nothing links it with, as a module whose
   build left out a library would: loading it must fail, not the first call. */
extern const void *sealday_function_nobody_defines(void);
const void *sealday_pdf_functions(void) { return sealday_function_nobody_defines(); }
const void *sealday_window_functions(void) { return sealday_function_nobody_defines(); }
