/* A C99 program using the library through <fsio/fsio.h> on the RAM disk. */
#include <fsio/fsio.h>

#include <stdio.h>
#include <string.h>

int main(void) {
  static const char text[] = "written from C\n";
  char back[64];
  SearchRec rec;
  FSFILE* f;
  if (FSCreateMBR(63, 8192) != 0 || FSformat(1, 0x2024, "CONSUMER") != 0 || FSInit() != 1) {
    printf("mount failed: FSerrno %d\n", (int)FSerrno);
    return 1;
  }
  f = FSfopen("LOG.TXT", "w");
  if (f == NULL || FSfwrite(text, 1, sizeof text - 1, f) != sizeof text - 1 || FSfclose(f) != 0) return 3;
  memset(back, 0, sizeof back);
  f = FSfopen("LOG.TXT", "r");
  if (f == NULL || FSfread(back, 1, sizeof back, f) != sizeof text - 1 || FSerrno != FSIO_CE_END_OF_FILE) return 4;
  if (FSfclose(f) != 0 || strcmp(back, text) != 0) return 5;
  if (FindFirst("*.TXT", 0x2F, &rec) != 0 || strcmp(rec.filename, "LOG.TXT") != 0) return 6;
  printf("C consumer: %s", back);
  return 0;
}
