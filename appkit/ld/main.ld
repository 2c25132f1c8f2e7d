/* Layout of the main image of an App (the programming algorithm; it runs on
   the program's serial thread and talks to the target).

   The main image lies at address 0, in code banks of 5 KiB:
     0x0000  vector table (initial stack pointer, entry)         .vectors
     0x0080  App header, 128 bytes: key material and the request  .zelheader
             word at 0x60 that asks the program for a secured copy
             (zero in a plain App)
     0x0100  texts: the signature "ZelvaneIspAppSig" (24 bytes),   .apptexts
             the programming-file tag (0x118) and size (0x11C),
             three free texts of 32 bytes at 0x120, 0x140, 0x160
             (ZEL_MAIN_TEXTS in zelapp.h)
     0x0180  code and constant data of bank 0, up to 0x13FF      .text
     0x1400  the common kilobyte, visible from every bank: put    .common
             code that any bank calls there
     n << 16 bank n (1..12), 5 KiB each, addressed 0..0x13FF       .bank1 ...
             within its 64 KiB step; a bank is switched in by the   .bank12
             program, code placed in section .bankN goes there.
             The program loads banks 1..12 (a bank it does not find
             stays erased); the simulator switches to any bank it
             loaded when a call or a return targets it
   The main App's RAM is 12 KiB at 0x2000A000; the stack starts at its end. */
MEMORY
{
  BANK0  (rx)  : ORIGIN = 0x00000000, LENGTH = 0x1400
  COMMON (rx)  : ORIGIN = 0x00001400, LENGTH = 0x400
  BANK1  (rx)  : ORIGIN = 0x00010000, LENGTH = 0x1400
  BANK2  (rx)  : ORIGIN = 0x00020000, LENGTH = 0x1400
  BANK3  (rx)  : ORIGIN = 0x00030000, LENGTH = 0x1400
  BANK4  (rx)  : ORIGIN = 0x00040000, LENGTH = 0x1400
  BANK5  (rx)  : ORIGIN = 0x00050000, LENGTH = 0x1400
  BANK6  (rx)  : ORIGIN = 0x00060000, LENGTH = 0x1400
  BANK7  (rx)  : ORIGIN = 0x00070000, LENGTH = 0x1400
  BANK8  (rx)  : ORIGIN = 0x00080000, LENGTH = 0x1400
  BANK9  (rx)  : ORIGIN = 0x00090000, LENGTH = 0x1400
  BANK10 (rx)  : ORIGIN = 0x000A0000, LENGTH = 0x1400
  BANK11 (rx)  : ORIGIN = 0x000B0000, LENGTH = 0x1400
  BANK12 (rx)  : ORIGIN = 0x000C0000, LENGTH = 0x1400
  RAM    (rwx) : ORIGIN = 0x2000A000, LENGTH = 12K
}

ENTRY(Reset_Handler)

/* Every main image carries its texts: without the signature the program
   refuses the App (LoadAppImage -998) and runs nothing. */
ASSERT(DEFINED(zel_app_texts), "ZEL_MAIN_TEXTS missing: every App declares its texts with ZEL_MAIN_TEXTS(name, text2, text3) in one source of its main image (see zelapp.h)")
_estack = ORIGIN(RAM) + LENGTH(RAM);

SECTIONS
{
  .vectors 0x0 : { KEEP(*(.vectors)) } > BANK0
  .zelheader 0x80 : { KEEP(*(.zelheader)) . = 0x80; } > BANK0
  .apptexts 0x100 : { KEEP(*(.apptexts)) } > BANK0
  .text 0x180 :
  {
    *(.text*)
    *(.rodata*)
    . = ALIGN(4);
  } > BANK0
  .ARM.exidx : { *(.ARM.exidx*) } > BANK0

  /* Initialised data: stored after the code, copied to RAM at start-up. */
  .data :
  {
    _sdata = .;
    *(.data*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT > BANK0
  _sidata = LOADADDR(.data);

  .common 0x1400 : { KEEP(*(.common*)) } > COMMON
  .bank1 0x10000 : { KEEP(*(.bank1 .bank1.*)) } > BANK1
  .bank2 0x20000 : { KEEP(*(.bank2 .bank2.*)) } > BANK2
  .bank3 0x30000 : { KEEP(*(.bank3 .bank3.*)) } > BANK3
  .bank4 0x40000 : { KEEP(*(.bank4 .bank4.*)) } > BANK4
  .bank5 0x50000 : { KEEP(*(.bank5 .bank5.*)) } > BANK5
  .bank6 0x60000 : { KEEP(*(.bank6 .bank6.*)) } > BANK6
  .bank7 0x70000 : { KEEP(*(.bank7 .bank7.*)) } > BANK7
  .bank8 0x80000 : { KEEP(*(.bank8 .bank8.*)) } > BANK8
  .bank9 0x90000 : { KEEP(*(.bank9 .bank9.*)) } > BANK9
  .bank10 0xA0000 : { KEEP(*(.bank10 .bank10.*)) } > BANK10
  .bank11 0xB0000 : { KEEP(*(.bank11 .bank11.*)) } > BANK11
  .bank12 0xC0000 : { KEEP(*(.bank12 .bank12.*)) } > BANK12

  .bss (NOLOAD) :
  {
    _sbss = .;
    *(.bss*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM
}
