/* PKCS#11 modules that misbehave as broken or hostile ones do, one per
 * build (BROKEN_NULL_LIST, BROKEN_CRASH, BROKEN_HANG): SEALDAY must refuse
 * them, neither crashing nor hanging. */
#include <signal.h>
#include <unistd.h>

typedef unsigned long ck_rv;

#ifdef BROKEN_NULL_LIST
/* Says it succeeded, and hands back no list. */
ck_rv C_GetFunctionList(void **list) {
    *list = 0;
    return 0;
}
#else
static ck_rv brokenInitialize(void *args) {
    (void)args;
#ifdef BROKEN_CRASH
    raise(SIGSEGV);
#else
    for (;;)
        pause();
#endif
    return 0;
}

/* CK_FUNCTION_LIST: the version, then C_Initialize and the other entries,
 * which the caller never reaches. */
static struct {
    unsigned char version[2];
    void *functions[68];
} brokenList = {{2, 20}, {0}};

ck_rv C_GetFunctionList(void **list) {
    brokenList.functions[0] = (void *)brokenInitialize;
    *list = &brokenList;
    return 0;
}
#endif
