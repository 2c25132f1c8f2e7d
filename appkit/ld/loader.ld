/* Layout of the loader image of an App (the App's loader and its data-segment
   table; it runs on the program's GUI thread, first as pre-load App and then
   as loader App, before the main image runs).

   The loader image lies at 0x08000000:
     0x000  vector table (initial stack pointer, entry)          .vectors
     0x038  secured-loader tag, CRC word and cipher block (0x40, 64 bytes):
            written by the program into a secured copy, zero here
     0x200  loader texts, 4 x 32 bytes: the signature            .loadertexts
            "ZelvaneLoaderSig V1" (or " V0"), three free texts
            (ZEL_LOADER_TEXTS in zelapp.h), then the rest of the
            text area up to 0x2FF
     0x300  data-segment table: up to 32 descriptors of 64 bytes  .descriptors
            (ZEL_SEGMENTS), ended by a zero record that this
            layout adds
     0x1000 code and constant data                                .text
   The loader's RAM is 256 KiB at 0x20400000; the stack starts at its end. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 1M
  RAM   (rwx) : ORIGIN = 0x20400000, LENGTH = 256K
}

ENTRY(Reset_Handler)
_estack = ORIGIN(RAM) + LENGTH(RAM);

SECTIONS
{
  .vectors 0x08000000 : { KEEP(*(.vectors)) } > FLASH
  .loadertexts 0x08000200 : { KEEP(*(.loadertexts)) . = 0x100; } > FLASH
  .descriptors 0x08000300 :
  {
    KEEP(*(.descriptors))
    /* the zero record that ends the table (data, so it is there even when
       the App declares no segment) */
    QUAD(0) QUAD(0) QUAD(0) QUAD(0) QUAD(0) QUAD(0) QUAD(0) QUAD(0)
  } > FLASH
  .text 0x08001000 :
  {
    *(.text*)
    *(.rodata*)
    . = ALIGN(4);
  } > FLASH
  .ARM.exidx : { *(.ARM.exidx*) } > FLASH

  .data :
  {
    _sdata = .;
    *(.data*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT > FLASH
  _sidata = LOADADDR(.data);

  .bss (NOLOAD) :
  {
    _sbss = .;
    *(.bss*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM
}
