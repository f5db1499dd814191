/*
 * Open CASCADE keeps a few process-wide tables (session editors, the STEP
 * writer's constant directions, driver tables) until exit; the leak checker
 * of a sanitizer build would report them at every run. Each program that
 * calls Open CASCADE defines the checker's hook with this one list.
 */
#ifndef OCCT_LEAKS_H
#define OCCT_LEAKS_H

#define OCCT_LEAK_SUPPRESSIONS                                                                 \
    "leak:libTKernel.so\nleak:libTKXSBase.so\nleak:libTKSTEP.so\nleak:libTKVCAF.so\n"          \
    "leak:libTKXDESTEP.so\nleak:libTKXCAF.so\nleak:libTKLCAF.so\nleak:libTKCAF.so\n"

#endif // OCCT_LEAKS_H
