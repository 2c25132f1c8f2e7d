/* Main image of an App of the App platform. Bank 0 holds the vector table
   (0x0), the App header (0x80, 128 bytes), the signature and the three App
   texts (0x100) and the code; the common kilobyte at 0x1400 is visible from
   every bank; bank n lies at n << 16 (code placed in section .bank1 goes to
   bank 1). The main App's RAM is 12 KiB at 0x2000A000. */
MEMORY
{
  BANK0  (rx)  : ORIGIN = 0x00000000, LENGTH = 0x1400
  COMMON (rx)  : ORIGIN = 0x00001400, LENGTH = 0x400
  BANK1  (rx)  : ORIGIN = 0x00010000, LENGTH = 0x1400
  BANK3  (rx)  : ORIGIN = 0x00030000, LENGTH = 0x1400
  BANK4  (rx)  : ORIGIN = 0x00040000, LENGTH = 0x1400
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
  /* Bank 3 from its first address, or (.bank3x) from 0x30010. */
  .bank3 0x30000 : { KEEP(*(.bank3)) } > BANK3
  .bank3x 0x30010 : { KEEP(*(.bank3x)) } > BANK3
  .bank4 0x40000 : { KEEP(*(.bank4)) } > BANK4

  .bss (NOLOAD) :
  {
    _sbss = .;
    *(.bss*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM
}
