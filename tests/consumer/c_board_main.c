/* A C99 program on the C template board (board/template/board_template.c)
 * with the SD card driver: the template's SPI port reads 0xFF, as a bus
 * without a card does, so the driver must give up on the card within its
 * bounds and FSInit must report CE_INIT_ERROR. */
#include <fsio/SD-SPI.h>
#include <fsio/fsio.h>

#include <stdio.h>

int main(void) {
  if (ZAVO_SDSPI_MediaDetect() != 1) return 1;
  if (FSInit() != 0 || FSerrno != CE_INIT_ERROR) {
    printf("FSInit on a silent bus: FSerrno %d\n", (int)FSerrno);
    return 2;
  }
  printf("C board: no card answers, FSInit fails with CE_INIT_ERROR\n");
  return 0;
}
