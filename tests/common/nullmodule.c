/* A module whose entry points return no table, as a broken build's might. */
const void *sealday_pdf_functions(void) { return 0; }
const void *sealday_window_functions(void) { return 0; }
