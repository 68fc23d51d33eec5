/* A window that accepts file drops the way a DAW's timeline does, over X11 drag
 * and drop with the "text/uri-list" type, and prints what happens:
 *   "ready"         once the window is mapped and accepts drops,
 *   "enter"         when a drag first moves over it,
 *   "actions A..."  on a drop, the actions the source offers (copy, move, link),
 *   "uri URI"       for each URI of a drop, followed by "file PATH" (the local
 *                   file it names, " (missing)" added if there is none) or
 *                   "file-error WHY", then "dropped N" and exits 0;
 *   "timeout"       if nothing was dropped within SECONDS, and exits 2.
 * Usage: tallowmere_drop_target X Y WIDTH HEIGHT SECONDS */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static int exitCode = 2;
static gboolean entered = FALSE;

static gboolean onMotion (GtkWidget* w, GdkDragContext* c, gint x, gint y, guint time, gpointer data)
{
    (void) w; (void) c; (void) x; (void) y; (void) time; (void) data;
    if (! entered)
    {
        entered = TRUE;
        printf ("enter\n");
        fflush (stdout);
    }
    return FALSE; /* the default handler answers the status */
}

static void onReceived (GtkWidget* w, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                        guint info, guint time, gpointer user)
{
    (void) w; (void) x; (void) y; (void) info; (void) user;
    GdkDragAction offered = gdk_drag_context_get_actions (context);
    printf ("actions%s%s%s\n", (offered & GDK_ACTION_COPY) ? " copy" : "",
            (offered & GDK_ACTION_MOVE) ? " move" : "", (offered & GDK_ACTION_LINK) ? " link" : "");

    gchar** uris = gtk_selection_data_get_uris (data);
    int count = 0;
    for (gchar** u = uris; u != NULL && *u != NULL; ++u, ++count)
    {
        /* What a receiver that opens the file would make of it. */
        GError* error = NULL;
        gchar* path = g_filename_from_uri (*u, NULL, &error);
        printf ("uri %s\n", *u);
        if (path != NULL)
            printf ("file %s%s\n", path, g_file_test (path, G_FILE_TEST_IS_REGULAR) ? "" : " (missing)");
        else
            printf ("file-error %s\n", error->message);
        g_free (path);
        g_clear_error (&error);
    }
    printf ("dropped %d\n", count);
    fflush (stdout);
    g_strfreev (uris);
    gtk_drag_finish (context, count > 0, FALSE, time);
    exitCode = count > 0 ? 0 : 3;
    gtk_main_quit();
}

static gboolean onMapped (GtkWidget* w, GdkEvent* e, gpointer data)
{
    (void) w; (void) e; (void) data;
    printf ("ready\n");
    fflush (stdout);
    return FALSE;
}

static gboolean onTimeout (gpointer data)
{
    (void) data;
    printf ("timeout\n");
    fflush (stdout);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

int main (int argc, char** argv)
{
    if (argc != 6)
    {
        fprintf (stderr, "usage: %s X Y WIDTH HEIGHT SECONDS\n", argv[0]);
        return 1;
    }
    gtk_init (&argc, &argv);

    GtkWidget* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title (GTK_WINDOW (window), "drop target");
    gtk_window_move (GTK_WINDOW (window), atoi (argv[1]), atoi (argv[2]));
    gtk_window_set_default_size (GTK_WINDOW (window), atoi (argv[3]), atoi (argv[4]));

    static const GtkTargetEntry targets[] = { { (gchar*) "text/uri-list", 0, 0 } };
    gtk_drag_dest_set (window, GTK_DEST_DEFAULT_ALL, targets, 1, GDK_ACTION_COPY);
    g_signal_connect (window, "drag-motion", G_CALLBACK (onMotion), NULL);
    g_signal_connect (window, "drag-data-received", G_CALLBACK (onReceived), NULL);
    g_signal_connect (window, "map-event", G_CALLBACK (onMapped), NULL);
    g_signal_connect (window, "destroy", G_CALLBACK (gtk_main_quit), NULL);
    g_timeout_add_seconds ((guint) atoi (argv[5]), onTimeout, NULL);

    gtk_widget_show_all (window);
    gtk_main();
    return exitCode;
}
