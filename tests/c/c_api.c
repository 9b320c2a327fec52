/* Every public call through the C header, from a C99 program: partition,
 * format and mount a blank card, then files, directories, search and errors.
 * The card is the image named by CARD_IMAGE, made blank here. Exit status 0
 * when every check holds; the first failed check is printed. */
#include <fsio/fsio.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define CARD_SECTORS 32768L /* 16 MiB */

static int failures = 0;

#define CHECK(cond)                                                                 \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      fprintf(stderr, "c_api.c:%d: check failed: %s (FSerrno %d)\n", __LINE__, #cond, \
              (int)FSerrno);                                                        \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

static int make_blank_image(const char* path) {
  FILE* f = fopen(path, "wb");
  if (f == NULL) return 0;
  if (fseek(f, CARD_SECTORS * 512L - 1, SEEK_SET) != 0 || fputc(0, f) == EOF) {
    fclose(f);
    return 0;
  }
  return fclose(f) == 0;
}

int main(void) {
  const char* image = getenv("CARD_IMAGE");
  static const char text[] = "logged from C\n";
  char buffer[64];
  char cwd[64];
  SearchRec rec;
  FSFILE* file;
  FSFILE* other;
  const char* dir = "LOGS"; /* const char* paths: no casts needed */

  if (image == NULL || !make_blank_image(image)) {
    fprintf(stderr, "c_api: set CARD_IMAGE to a writable path\n");
    return 2;
  }

  /* A blank card: partition (the call brings the card up), format, mount. */
  CHECK(FSInit() == 0);
  CHECK(FSCreateMBR(0, CARD_SECTORS) == -1 && FSerrno == CE_INVALID_ARGUMENT);
  CHECK(FSCreateMBR(63, CARD_SECTORS) == 0);
  CHECK(FSformat(1, 0x12345678L, "C_TEST") == 0);
  CHECK(FSInit() == 1 && FSerrno == CE_GOOD);
  CHECK(FSerror() == CE_GOOD);

  /* Files: write, read back, seek, position, end of file. */
  file = FSfopen("NOTE.TXT", "w");
  CHECK(file != NULL);
  CHECK(FSfwrite(text, 1, sizeof text - 1, file) == sizeof text - 1);
  CHECK(FSftell(file) == (long)(sizeof text - 1));
  CHECK(FSfclose(file) == 0);

  file = FSfopen("NOTE.TXT", "r");
  CHECK(file != NULL);
  memset(buffer, 0, sizeof buffer);
  CHECK(FSfread(buffer, 1, sizeof buffer, file) == sizeof text - 1);
  CHECK(FSerrno == FSIO_CE_END_OF_FILE);
  CHECK(strcmp(buffer, text) == 0);
  CHECK(FSfeof(file) == 1);
  CHECK(FSfseek(file, 7, 0) == 0);
  CHECK(FSfread(buffer, 1, 2, file) == 2 && memcmp(buffer, "fr", 2) == 0);
  FSrewind(file);
  CHECK(FSftell(file) == 0);
  /* Writing a file open for reading is refused with a code. */
  CHECK(FSfwrite("x", 1, 1, file) == 0 && FSerrno == CE_READONLY);
  other = FSfopen("NOTE.TXT", "a");
  CHECK(other == NULL && FSerrno == CE_INVALID_ARGUMENT);
  CHECK(FSfclose(file) == 0);

  file = FSfopen("NOTE.TXT", "r+");
  CHECK(file != NULL);
  CHECK(FSrename("RENAMED.TXT", file) == 0);
  CHECK(FSattrib(file, 0x01) == 0);
  CHECK(FSfclose(file) == 0);
  CHECK(FSfopen("NOTE.TXT", "r") == NULL && FSerrno == CE_FILE_NOT_FOUND);

  /* Directories with string literals and const paths. */
  CHECK(FSmkdir(dir) == 0);
  CHECK(FSmkdir("LOGS\\2024\\JAN") == 0);
  CHECK(FSchdir("LOGS\\2024") == 0);
  CHECK(FSgetcwd(cwd, (int)sizeof cwd) == cwd && strcmp(cwd, "\\LOGS\\2024") == 0);
  CHECK(FSchdir("..") == 0);
  CHECK(FSchdir("\\") == 0);
  CHECK(FSchdir("NOWHERE") == -1 && FSerrno == CE_DIR_NOT_FOUND);
  CHECK(FSrmdir("LOGS\\2024", 0) == -1 && FSerrno == CE_DIR_NOT_EMPTY);
  CHECK(FSrmdir("LOGS", 1) == 0);

  /* Search. */
  file = FSfopen("B.LOG", "w");
  CHECK(file != NULL && FSfclose(file) == 0);
  CHECK(FindFirst("*.TXT", 0x2F, &rec) == 0);
  CHECK(strcmp(rec.filename, "RENAMED.TXT") == 0 && rec.filesize == sizeof text - 1);
  CHECK((rec.attributes & 0x01) != 0);
  CHECK(FindNext(&rec) == -1 && FSerrno == CE_FILE_NOT_FOUND);
  CHECK(FSremove("B.LOG") == 0);
  CHECK(FSremove("B.LOG") == -1 && FSerrno == CE_FILE_NOT_FOUND);

  /* Format mode 0 empties the volume again. */
  CHECK(FSformat(0, 0, NULL) == 0);
  CHECK(FSInit() == 1);
  CHECK(FindFirst("*.*", 0x2F, &rec) == -1);

  if (failures != 0) return 1;
  printf("c api: every call checked\n");
  return 0;
}
