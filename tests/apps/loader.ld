/* Loader image of an App of the App platform, at 0x08000000: the vector
   table, the loader texts at 0x200 (signature with version, three texts, the
   rest of the text area), the data-segment descriptors at 0x300 ended by a
   zero record, and the code from 0x1000. RAM: 256 KiB at 0x20400000. */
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
    . = . + 64;  /* the zero record that ends the list */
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
