/* The template's data logger in C99, on the C template board
 * (board_template.c): mount, append a line, close. The Cortex-M cross build
 * links it to show that a firmware written in C alone gets every operation the
 * library needs. */
#include <fsio/SD-SPI.h>
#include <fsio/fsio.h>

int main(void) {
  static const char line[] = "boot\r\n";
  FSFILE* log;
  int written;
  int closed;
  while (ZAVO_SDSPI_MediaDetect() == 0) {
  }
  while (FSInit() == 0) {
  }
  log = FSfopen("LOG.TXT", "a");
  if (log == NULL) return 1;
  written = FSfwrite(line, 1, sizeof line - 1, log) == sizeof line - 1;
  /* The data is on the card once FSfclose returns 0. */
  closed = FSfclose(log) == 0;
  return written && closed ? 0 : 2;
}
