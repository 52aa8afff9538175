// libzarvo: the loan-deduction module of the payroll. Its one exported
// procedure works out, for the loan loaded on the calling thread, the
// installment, the interest and the percentage charge of the period and
// posts each positive one to GLO:TAB_N.
//
// Before the call the calling thread's MSP, CMP, CPR and TNM buffers hold
// the loan, its type, the period and the payroll type; the loan is the
// current record of the thread's MSP file; the thread's LIB and RRU files
// are open (see module/platform_interface.h). Safe to call on many threads at once,
// each with its own records; no state is kept from one call to the next.
#pragma once

#if defined(ZARVO_BUILDING_MODULE)
#define ZARVO_EXPORT __attribute__((visibility("default")))
#else
#define ZARVO_EXPORT
#endif

extern "C" ZARVO_EXPORT void ZARVO(void);
