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
             within its 64 KiB step; a bank is switched in by the
             program, code placed in section .bankN goes there
   The main App's RAM is 12 KiB at 0x2000A000; the stack starts at its end. */
MEMORY
{
  BANK0  (rx)  : ORIGIN = 0x00000000, LENGTH = 0x1400
  COMMON (rx)  : ORIGIN = 0x00001400, LENGTH = 0x400
  BANK1  (rx)  : ORIGIN = 0x00010000, LENGTH = 0x1400
  BANK2  (rx)  : ORIGIN = 0x00020000, LENGTH = 0x1400
  BANK3  (rx)  : ORIGIN = 0x00030000, LENGTH = 0x1400
  RAM    (rwx) : ORIGIN = 0x2000A000, LENGTH = 12K
}

ENTRY(Reset_Handler)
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
  .bank1 0x10000 : { KEEP(*(.bank1*)) } > BANK1
  .bank2 0x20000 : { KEEP(*(.bank2*)) } > BANK2
  .bank3 0x30000 : { KEEP(*(.bank3*)) } > BANK3

  .bss (NOLOAD) :
  {
    _sbss = .;
    *(.bss*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM
}
