/* Fixed words that the App platform and the Apps written for it agree on.
   Plain C. The program is compiled with this very file and so is every App
   built with the kit, so the two sides can never drift apart.

   ZEL_PLATFORM_TAG          answer of SvcSystem selector 0 with R1 = 0: tells an
                             App that it runs on this platform ("ZelV").
   ZEL_IDENTITY_PRELOAD      IdentityWord (SvcSystem selector 3) during the
                             pre-load run of a loader image.
   ZEL_IDENTITY_LOADER       IdentityWord during the loader run.
   ZEL_HANDSHAKE_WORD        HandshakeWord before each pre-load and loader run:
                             ten decimal digits, below 2^31 so it stays positive
                             as a signed word; an App that ends with a negative
                             word reports an error code.
   The gate addresses and the input events follow. */
#ifndef ZEL_APPPLATFORM_ZELPLATFORM_IDS_H
#define ZEL_APPPLATFORM_ZELPLATFORM_IDS_H

#define ZEL_PLATFORM_TAG 0x5A656C56u
#define ZEL_IDENTITY_PRELOAD 0x50524C31u
#define ZEL_IDENTITY_LOADER 0x4C44524Cu
#define ZEL_HANDSHAKE_WORD 1735286410u

/* The first host-call gate and the distance between gates: gate k lies at
   ZEL_GATE_BASE + ZEL_GATE_STEP * k (bit 0 set, as for every Thumb target). */
#define ZEL_GATE_BASE 0x20010001u
#define ZEL_GATE_STEP 8u

/* Events of SvcWaitInput: the values of the input word the program posts and
   the App reads. Keys come to every App; the pointer events on regions only
   to an App that runs as pre-load or loader App (on the program's GUI
   thread), not to a main App. */
#define ZEL_NO_INPUT (-10000)
#define ZEL_EV_STOP (-2) /* RunApp clicked again: end the run */
#define ZEL_KEY_0 0      /* keys "0".."9" are 0..9, "A".."F" 10..15 */
#define ZEL_KEY_UP 16
#define ZEL_KEY_DOWN 17
#define ZEL_KEY_LEFT 18
#define ZEL_KEY_RIGHT 19
#define ZEL_KEY_BACKSPACE 20
#define ZEL_KEY_ENTER 21
#define ZEL_KEY_ESCAPE 22
#define ZEL_EV_LOG_ENTER 32 /* the pointer entered a region of the log view */
#define ZEL_EV_LOG_LEAVE 33
#define ZEL_EV_LOG_CLICK 36   /* a click in the hovered region of the log view */
#define ZEL_EV_PANEL_CLICK 37 /* a click in the hovered region of the screen panel */
#define ZEL_EV_RESIZED 40

#endif
