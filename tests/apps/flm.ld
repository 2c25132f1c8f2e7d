/* A flash-algorithm file: position-independent code in PrgCode from address
   0, its initialised data after it in PrgData, the zero-initialised data
   (renamed PrgData after the link, as a second, NOBITS section of that name)
   in PrgBss, and the device description record in DevDscr. */
SECTIONS
{
  PrgCode 0 : { *(.text*) *(.rodata*) }
  PrgData : { *(.data*) }
  PrgBss (NOLOAD) : { *(.bss*) *(COMMON) }
  DevDscr : { KEEP(*(DevDscr)) }
  /DISCARD/ : { *(.ARM.exidx*) *(.comment) }
}
