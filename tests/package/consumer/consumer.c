/* A program built against the installed librlimage, as its users build one:
 * copies an image into the format through the filter found beside the
 * library, reads the copy back and says what it holds.
 *   consumer IN OUT.rl */
#include <rlimage.h>
#include <stdio.h>
#include <stdlib.h>

/* Returns 1 so that main can report and leave with a failing exit status in one statement. */
static int fail(const char* what, const char* message)
{
    fprintf(stderr, "consumer: %s: %s\n", what, message);
    return 1;
}

int main(int argc, char** argv)
{
    /* Takes the error text of calls that fail before there is an image or writer to ask for its
       own message. */
    char message[512];
    rlimage_context* context = NULL;
    rlimage_image* image = NULL;
    rlimage_writer* writer = NULL;
    rlimage_info info;
    uint8_t* row;
    int32_t y;

    if (argc != 3) return fail("usage", "consumer IN OUT.rl");
    if (rlimage_context_new(NULL, &context, message, sizeof message) != RLIMAGE_OK) return fail("context", message);
    printf("version %s\nlibrary %s\nfilter %s\n", rlimage_version(), rlimage_library_folder(),
           rlimage_context_filter_path(context));

    if (rlimage_open_path(context, argv[1], NULL, &image, message, sizeof message) != RLIMAGE_OK)
        return fail(argv[1], message);
    if (rlimage_describe(image, &info) != RLIMAGE_OK) return fail(argv[1], rlimage_image_message(image));
    {
        /* Size and resolution come from the input's description, so the copy is declared with the
           same page. */
        const rlimage_page page = {info.width, info.height, info.dpi_x, info.dpi_y};
        const rlimage_writer_options options = {RLIMAGE_TYPE_RL, 1, NULL};
        if (rlimage_writer_new(context, argv[2], &options, &page, &writer, message, sizeof message) != RLIMAGE_OK)
            return fail(argv[2], message);
    }
    /* Bytes in a packed row, rounded up: a width of 9 gives 16 / 8 = 2. The one buffer carries
       every row from reader to writer. */
    row = malloc((size_t)(info.width + 7) / 8);
    if (!row) return fail("memory", "no row");
    for (y = 0; y < info.height; ++y) {
        if (rlimage_read_packed(image, row, (size_t)(info.width + 7) / 8) != RLIMAGE_OK)
            return fail(argv[1], rlimage_image_message(image));
        if (rlimage_write_row(writer, row, (size_t)(info.width + 7) / 8) != RLIMAGE_OK)
            return fail(argv[2], rlimage_writer_message(writer));
    }
    /* Finish comes before the free, since a failure's message is read from the writer, and before
       the copy is reopened below. */
    if (rlimage_writer_finish(writer) != RLIMAGE_OK) return fail(argv[2], rlimage_writer_message(writer));
    rlimage_writer_free(writer);
    rlimage_image_free(image);
    free(row);

    /* The first image is already freed, so its pointer can be reused for the copy. */
    if (rlimage_open_path(context, argv[2], NULL, &image, message, sizeof message) != RLIMAGE_OK)
        return fail(argv[2], message);
    /* Overwrites the input's description, so the line printed next reports what was read back from
       the copy. */
    if (rlimage_describe(image, &info) != RLIMAGE_OK) return fail(argv[2], rlimage_image_message(image));
    printf("%s: %s, %d x %d\n", argv[2], rlimage_type_name(info.type), (int)info.width, (int)info.height);
    rlimage_image_free(image);
    /* Goes last, after the images and the writer that were made from it. */
    rlimage_context_free(context);
    return 0;
}
