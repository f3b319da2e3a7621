/* Every path through the module once, in one process small enough to run
 * under valgrind: whole files, a smaller size, a PixbufLoader fed a byte at a
 * time and in larger pieces, the size alone (get_file_info), saving both
 * kinds to memory, and damaged inputs.
 *
 *   PixbufLeakCheck good FILE | damaged FILE ...
 *
 * A good file must load in every way and save; a damaged one must fail
 * every way with GDK_PIXBUF_ERROR_CORRUPT_IMAGE. Exit status 1 when any did
 * not; valgrind's own status for memory errors and leaks. */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <stdio.h>
#include <string.h>

static int failures;

static void fail(const char* file, const char* what, const GError* error)
{
    fprintf(stderr, "FAIL: %s: %s%s%s\n", file, what, error ? ": " : "", error ? error->message : "");
    failures++;
}

/* NULL or the pixbuf: the loader's own reference is dropped with it. */
static GdkPixbuf* feed(const char* data, gsize size, gsize piece, GError** error)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = NULL;
    gsize at;
    gboolean ok = TRUE;
    for (at = 0; ok && at < size; at += piece)
        ok = gdk_pixbuf_loader_write(loader, (const guchar*)data + at, MIN(piece, size - at), error);
    if (ok && gdk_pixbuf_loader_close(loader, error)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    } else if (ok == FALSE) {
        gdk_pixbuf_loader_close(loader, NULL);
    }
    g_object_unref(loader);
    return pixbuf;
}

static gboolean corrupt(const GError* error)
{
    return error && g_error_matches(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE);
}

static void check(const char* file, gboolean good)
{
    static const gsize pieces[] = {1, 100, 1 << 20};
    static const char* const compressions[] = {"run-length", "group4"};
    GError* error = NULL;
    GdkPixbuf* pixbuf;
    gchar* data = NULL;
    gsize size = 0, i;
    int width = 0, height = 0;

    if (!g_file_get_contents(file, &data, &size, &error)) {
        fail(file, "cannot read", error);
        g_clear_error(&error);
        return;
    }
    pixbuf = gdk_pixbuf_new_from_file(file, &error);
    if (good ? pixbuf == NULL : !corrupt(error)) fail(file, "new_from_file", error);
    if (pixbuf) {
        width = gdk_pixbuf_get_width(pixbuf);
        height = gdk_pixbuf_get_height(pixbuf);
        for (i = 0; i < G_N_ELEMENTS(compressions); i++) {
            gchar* saved = NULL;
            gsize saved_size = 0;
            if (!gdk_pixbuf_save_to_buffer(pixbuf, &saved, &saved_size, "rlfilter", &error, "compression",
                                           compressions[i], NULL))
                fail(file, compressions[i], error);
            g_clear_error(&error);
            g_free(saved);
        }
        g_object_unref(pixbuf);
    }
    g_clear_error(&error);

    pixbuf = gdk_pixbuf_new_from_file_at_size(file, 50, 50, &error);
    if (good ? pixbuf == NULL || gdk_pixbuf_get_width(pixbuf) > 50 : !corrupt(error))
        fail(file, "at 50x50", error);
    if (pixbuf) g_object_unref(pixbuf);
    g_clear_error(&error);

    for (i = 0; i < G_N_ELEMENTS(pieces); i++) {
        pixbuf = feed(data, size, pieces[i], &error);
        if (good ? pixbuf == NULL || gdk_pixbuf_get_width(pixbuf) != width : !corrupt(error))
            fail(file, "fed in pieces", error);
        if (pixbuf) g_object_unref(pixbuf);
        g_clear_error(&error);
    }
    if (good && (gdk_pixbuf_get_file_info(file, &width, &height) == NULL || width <= 0))
        fail(file, "get_file_info", NULL);
    g_free(data);
}

int main(int argc, char** argv)
{
    int i;
    for (i = 1; i + 1 < argc; i += 2) check(argv[i + 1], strcmp(argv[i], "good") == 0);
    if (argc < 3) fail("", "no files given", NULL);
    return failures ? 1 : 0;
}
