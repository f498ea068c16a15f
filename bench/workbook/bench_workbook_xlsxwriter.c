/* libxlsxwriter's side of the workbook benchmark: the same texts into a new
 * workbook; prints the seconds that took, wall clock and processor time. Arguments: file, rows, columns,
 * first row. */
#include <xlsxwriter.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
    if (argc != 5)
        return 2;
    const int rows = atoi(argv[2]), columns = atoi(argv[3]), first = atoi(argv[4]);
    /* The texts are made before the clock runs, as on the other side. */
    char **texts = malloc(sizeof(char *) * (size_t)rows * (size_t)columns);
    size_t i = 0;
    for (int r = first; r < first + rows; ++r)
        for (int c = 1; c <= columns; ++c) {
            texts[i] = malloc(64);
            snprintf(texts[i++], 64, "%d-%d Иванов Иван", r, c);
        }
    const double start = now();
    const clock_t cpu = clock();
    lxw_workbook *book = workbook_new(argv[1]);
    lxw_worksheet *sheet = workbook_add_worksheet(book, NULL);
    i = 0;
    for (int r = first; r < first + rows; ++r)
        for (int c = 1; c <= columns; ++c)
            worksheet_write_string(sheet, (lxw_row_t)(r - 1), (lxw_col_t)(c - 1), texts[i++], NULL);
    if (workbook_close(book) != LXW_NO_ERROR)
        return 1;
    printf("%f %f\n", now() - start, (double)(clock() - cpu) / CLOCKS_PER_SEC);
    return 0;
}
