/* An ICE peer built on libnice, for interop tests against our agent.
 *
 * It speaks JSON lines: events on standard output, commands on standard input, one
 * object per line, with a "type" field. The test relays each side's credentials and
 * candidates to the other, which is all the signalling ICE needs.
 *
 * Events:   {"type":"credentials","ufrag":"..","pwd":".."}
 *           {"type":"candidate","sdp":"candidate:..."}
 *           {"type":"gathering-done"}
 *           {"type":"state","state":"connected"|"failed"}
 *           {"type":"selected","local":"udp 10.77.0.1:5000","remote":"udp 10.77.0.2:6000",
 *            "localType":"host","remoteType":"srflx"}   (an ICE-TCP pair adds
 *            "localTcpType" and "remoteTcpType": "active", "passive" or "so")
 *           {"type":"received","intact":N,"bad":M}   (once N distinct sequence numbers
 *                                                     arrived intact; a repeat is neither)
 *           {"type":"bulk-sent","bytes":N,"sha256":".."}      (--reliable: all N were taken)
 *           {"type":"bulk-received","bytes":N,"sha256":".."}  (--reliable: the first N came)
 * Commands: {"type":"credentials","ufrag":"..","pwd":".."}
 *           {"type":"candidate","sdp":"candidate:..."}
 *           {"type":"candidates-done"}
 *           {"type":"send","count":N,"size":S,"rounds":R}
 *                                                    (N datagrams of S bytes, paced, the
 *                                                     whole run R times over; R is 1 unless
 *                                                     given)
 *           {"type":"expect","count":N}              (report "received" at N)
 *           {"type":"bulk-send","bytes":N,"seed":S}  (--reliable: N seeded bytes)
 *           {"type":"bulk-expect","bytes":N}         (--reliable: "bulk-received" at N)
 *
 * Usage: nice_ice_peer --address IP [--controlling] [--regular-nomination] [--tcp]
 *                      [--stun-server IP:PORT] [--turn-server IP:PORT --turn-user USER
 *                      --turn-password PASSWORD] [--force-relay] [--reliable]
 *
 * A STUN server gives server-reflexive candidates, a TURN server (over UDP) relayed
 * ones; with --force-relay libnice offers and checks its relayed candidates alone.
 *
 * --reliable makes a reliable agent: over an ICE-TCP pair (--tcp) libnice then sends
 * straight on the TCP connection, RFC 4571 frames with back-pressure (a send that
 * would block waits for "reliable-transport-writable"), where an unreliable agent
 * drops frames from a full send queue. The bulk commands need it; the received bytes
 * are digested as one stream, whatever their framing.
 *
 * Our password ends in '=', which SDP's ice-char lacks, so remote credentials go
 * through nice_agent_set_remote_credentials rather than a parsed SDP.
 */
#include <agent.h>
#include <gio/gio.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static GMainLoop* loop;
static NiceAgent* agent;
static guint stream;
static GSList* remote_candidates;
static int to_send, sent, send_size, send_rounds;
static int expected, intact, bad, reported;
static unsigned char* seen;
static gboolean reliable;
static guint64 bulk_to_send, bulk_sent, bulk_expected, bulk_received;
static guint32 bulk_state;
static GChecksum *bulk_send_digest, *bulk_receive_digest;
static unsigned char bulk_chunk[60000];
static gsize bulk_chunk_size, bulk_chunk_offset;
static int bulk_reported;

static void emit(const char* line)
{
    fputs(line, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

/* The text value of "key" in a line we were sent; our own test writes no escapes. */
static gchar* field(const char* line, const char* key)
{
    gchar* pattern = g_strdup_printf("\"%s\":\"", key);
    const char* start = strstr(line, pattern);
    gchar* value = NULL;
    if (start != NULL)
    {
        start += strlen(pattern);
        const char* end = strchr(start, '"');
        if (end != NULL)
            value = g_strndup(start, (gsize)(end - start));
    }
    g_free(pattern);
    return value;
}

static long number(const char* line, const char* key)
{
    gchar* pattern = g_strdup_printf("\"%s\":", key);
    const char* start = strstr(line, pattern);
    long value = start != NULL ? strtol(start + strlen(pattern), NULL, 10) : -1;
    g_free(pattern);
    return value;
}

static void fill(unsigned char* bytes, int size, uint32_t sequence)
{
    memcpy(bytes, &sequence, sizeof sequence);
    for (int i = (int)sizeof sequence; i < size; ++i)
        bytes[i] = (unsigned char)(sequence * 31u + (unsigned)i);
}

static void report_received(void)
{
    if (reported || expected <= 0 || intact < expected)
        return;
    reported = 1;
    char line[96];
    snprintf(line, sizeof line, "{\"type\":\"received\",\"intact\":%d,\"bad\":%d}", intact, bad);
    emit(line);
}

/* The bulk bytes: xorshift32 from the seed, four bytes a step. */
static void bulk_fill(unsigned char* bytes, gsize size)
{
    for (gsize i = 0; i < size; i += 4)
    {
        bulk_state ^= bulk_state << 13;
        bulk_state ^= bulk_state >> 17;
        bulk_state ^= bulk_state << 5;
        for (gsize j = 0; j < 4 && i + j < size; ++j)
            bytes[i + j] = (unsigned char)(bulk_state >> (8 * j));
    }
}

static void report_bulk_received(void)
{
    if (bulk_reported || bulk_expected == 0 || bulk_received < bulk_expected)
        return;
    bulk_reported = 1;
    gchar* line = g_strdup_printf("{\"type\":\"bulk-received\",\"bytes\":%" G_GUINT64_FORMAT ",\"sha256\":\"%s\"}",
                                  bulk_received, g_checksum_get_string(bulk_receive_digest));
    emit(line);
    g_free(line);
}

/* Sends until the connection would block; "reliable-transport-writable" calls again. */
static void bulk_pump(void)
{
    while (bulk_sent < bulk_to_send)
    {
        if (bulk_chunk_offset == bulk_chunk_size)
        {
            const guint64 left = bulk_to_send - bulk_sent;
            bulk_chunk_size = left < sizeof bulk_chunk ? (gsize)left : sizeof bulk_chunk;
            bulk_chunk_offset = 0;
            bulk_fill(bulk_chunk, bulk_chunk_size);
            g_checksum_update(bulk_send_digest, bulk_chunk, (gssize)bulk_chunk_size);
        }
        const gint n = nice_agent_send(agent, stream, 1, (guint)(bulk_chunk_size - bulk_chunk_offset),
                                       (const gchar*)bulk_chunk + bulk_chunk_offset);
        if (n <= 0)
            return;
        bulk_chunk_offset += (gsize)n;
        bulk_sent += (guint64)n;
    }
    if (bulk_send_digest != NULL)
    {
        gchar* line = g_strdup_printf("{\"type\":\"bulk-sent\",\"bytes\":%" G_GUINT64_FORMAT ",\"sha256\":\"%s\"}",
                                      bulk_sent, g_checksum_get_string(bulk_send_digest));
        emit(line);
        g_free(line);
        g_checksum_free(bulk_send_digest);
        bulk_send_digest = NULL;
    }
}

static void on_writable(NiceAgent* a, guint s, guint component, gpointer unused)
{
    (void)a; (void)s; (void)component; (void)unused;
    if (bulk_send_digest != NULL)
        bulk_pump();
}

static void on_receive(NiceAgent* a, guint s, guint component, guint length, gchar* data, gpointer unused)
{
    (void)a; (void)s; (void)component; (void)unused;
    if (reliable)
    {
        /* Bytes past the expected count (there should be none) are counted, not digested. */
        guint64 digested = length;
        if (bulk_expected > 0 && bulk_received + length > bulk_expected)
            digested = bulk_expected > bulk_received ? bulk_expected - bulk_received : 0;
        if (digested > 0 && !bulk_reported)
            g_checksum_update(bulk_receive_digest, (const guchar*)data, (gssize)digested);
        bulk_received += length;
        report_bulk_received();
        return;
    }
    uint32_t sequence = 0;
    if (length < sizeof sequence)
    {
        ++bad;
        return;
    }
    memcpy(&sequence, data, sizeof sequence);
    unsigned char* wanted = g_malloc(length);
    fill(wanted, (int)length, sequence);
    const int same = memcmp(wanted, data, length) == 0;
    g_free(wanted);
    if (!same || sequence >= 65536u)
        ++bad;
    else if (!seen[sequence])
    {
        seen[sequence] = 1;
        ++intact;
    }
    report_received();
}

/* One datagram a millisecond: a peer that reads its socket in Python (aioice) would
 * lose a burst to its socket buffer. */
static gboolean send_one(gpointer unused)
{
    (void)unused;
    const int total = to_send * send_rounds;
    if (sent >= total)
        return FALSE;
    const int sequence = sent % to_send;
    unsigned char* bytes = g_malloc((gsize)send_size);
    fill(bytes, send_size, (uint32_t)sequence);
    if (nice_agent_send(agent, stream, 1, (guint)send_size, (const gchar*)bytes) != send_size)
        fprintf(stderr, "send %d failed\n", sequence);
    g_free(bytes);
    return ++sent < total;
}

static void on_state(NiceAgent* a, guint s, guint component, guint state, gpointer unused)
{
    (void)a; (void)s; (void)component; (void)unused;
    if (state == NICE_COMPONENT_STATE_READY)
        emit("{\"type\":\"state\",\"state\":\"connected\"}");
    else if (state == NICE_COMPONENT_STATE_FAILED)
        emit("{\"type\":\"state\",\"state\":\"failed\"}");
}

static const char* type_name(NiceCandidateType type)
{
    switch (type)
    {
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: return "srflx";
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE: return "prflx";
    case NICE_CANDIDATE_TYPE_RELAYED: return "relay";
    default: return "host";
    }
}

static const char* transport_name(NiceCandidateTransport transport)
{
    switch (transport)
    {
    case NICE_CANDIDATE_TRANSPORT_UDP: return "udp";
    default: return "tcp";
    }
}

static const char* tcp_type_name(NiceCandidateTransport transport)
{
    switch (transport)
    {
    case NICE_CANDIDATE_TRANSPORT_TCP_ACTIVE: return "active";
    case NICE_CANDIDATE_TRANSPORT_TCP_PASSIVE: return "passive";
    case NICE_CANDIDATE_TRANSPORT_TCP_SO: return "so";
    default: return "";
    }
}

static void on_selected(NiceAgent* a, guint s, guint component, NiceCandidate* local, NiceCandidate* remote,
                        gpointer unused)
{
    (void)a; (void)s; (void)component; (void)unused;
    char local_address[NICE_ADDRESS_STRING_LEN], remote_address[NICE_ADDRESS_STRING_LEN], line[320];
    nice_address_to_string(&local->addr, local_address);
    nice_address_to_string(&remote->addr, remote_address);
    snprintf(line, sizeof line,
             "{\"type\":\"selected\",\"local\":\"%s %s:%u\",\"remote\":\"%s %s:%u\",\"localType\":\"%s\","
             "\"remoteType\":\"%s\"}",
             transport_name(local->transport), local_address, nice_address_get_port(&local->addr),
             transport_name(remote->transport), remote_address, nice_address_get_port(&remote->addr),
             type_name(local->type), type_name(remote->type));
    if (local->transport != NICE_CANDIDATE_TRANSPORT_UDP)
    {
        /* An ICE-TCP pair: its two TCP types too, in place of the closing brace. */
        const size_t end = strlen(line) - 1;
        snprintf(line + end, sizeof line - end, ",\"localTcpType\":\"%s\",\"remoteTcpType\":\"%s\"}",
                 tcp_type_name(local->transport), tcp_type_name(remote->transport));
    }
    emit(line);
}

static void on_gathered(NiceAgent* a, guint s, gpointer unused)
{
    (void)unused;
    gchar *ufrag = NULL, *pwd = NULL;
    nice_agent_get_local_credentials(a, s, &ufrag, &pwd);
    gchar* line = g_strdup_printf("{\"type\":\"credentials\",\"ufrag\":\"%s\",\"pwd\":\"%s\"}", ufrag, pwd);
    emit(line);
    g_free(line);
    g_free(ufrag);
    g_free(pwd);
    GSList* candidates = nice_agent_get_local_candidates(a, s, 1);
    for (GSList* item = candidates; item != NULL; item = item->next)
    {
        gchar* sdp = nice_agent_generate_local_candidate_sdp(a, item->data);
        /* "a=candidate:..." on the wire of SDP; the signalling carries "candidate:...". */
        const char* text = g_str_has_prefix(sdp, "a=") ? sdp + 2 : sdp;
        line = g_strdup_printf("{\"type\":\"candidate\",\"sdp\":\"%s\"}", text);
        emit(line);
        g_free(line);
        g_free(sdp);
    }
    g_slist_free_full(candidates, (GDestroyNotify)nice_candidate_free);
    emit("{\"type\":\"gathering-done\"}");
}

static void on_command(const char* line)
{
    gchar* type = field(line, "type");
    if (type == NULL)
        return;
    if (strcmp(type, "credentials") == 0)
    {
        gchar *ufrag = field(line, "ufrag"), *pwd = field(line, "pwd");
        if (ufrag != NULL && pwd != NULL && !nice_agent_set_remote_credentials(agent, stream, ufrag, pwd))
            fprintf(stderr, "remote credentials refused\n");
        g_free(ufrag);
        g_free(pwd);
    }
    else if (strcmp(type, "candidate") == 0)
    {
        gchar* sdp = field(line, "sdp");
        gchar* full = sdp != NULL ? g_strconcat("a=", sdp, NULL) : NULL;
        NiceCandidate* candidate = full != NULL ? nice_agent_parse_remote_candidate_sdp(agent, stream, full) : NULL;
        if (candidate != NULL)
            remote_candidates = g_slist_append(remote_candidates, candidate);
        else
            fprintf(stderr, "candidate not understood: %s\n", sdp != NULL ? sdp : "(none)");
        g_free(full);
        g_free(sdp);
    }
    else if (strcmp(type, "candidates-done") == 0)
    {
        if (nice_agent_set_remote_candidates(agent, stream, 1, remote_candidates) < 0)
            fprintf(stderr, "remote candidates refused\n");
        g_slist_free_full(remote_candidates, (GDestroyNotify)nice_candidate_free);
        remote_candidates = NULL;
    }
    else if (strcmp(type, "send") == 0)
    {
        to_send = (int)number(line, "count");
        send_size = (int)number(line, "size");
        send_rounds = strstr(line, "\"rounds\":") != NULL ? (int)number(line, "rounds") : 1;
        sent = 0;
        if (to_send < 1 || to_send > 65536 || send_size < 4 || send_size > 65507 || send_rounds < 1 ||
            send_rounds > 100)
            fprintf(stderr, "send command out of range\n");
        else
            g_timeout_add(1, send_one, NULL);
    }
    else if (strcmp(type, "expect") == 0)
    {
        expected = (int)number(line, "count");
        report_received();
    }
    else if (strcmp(type, "bulk-send") == 0)
    {
        const long bytes = number(line, "bytes"), seed = number(line, "seed");
        if (!reliable || bytes < 1 || bulk_send_digest != NULL)
            fprintf(stderr, "bulk send refused\n");
        else
        {
            bulk_to_send = (guint64)bytes;
            bulk_sent = 0;
            bulk_state = seed > 0 ? (guint32)seed : 0x9E3779B9u;
            bulk_chunk_size = bulk_chunk_offset = 0;
            bulk_send_digest = g_checksum_new(G_CHECKSUM_SHA256);
            bulk_pump();
        }
    }
    else if (strcmp(type, "bulk-expect") == 0)
    {
        const long bytes = number(line, "bytes");
        bulk_expected = bytes > 0 ? (guint64)bytes : 0;
        report_bulk_received();
    }
    g_free(type);
}

static gboolean on_input(GIOChannel* input, GIOCondition condition, gpointer unused)
{
    (void)condition; (void)unused;
    for (;;)
    {
        gchar* line = NULL;
        gsize length = 0;
        const GIOStatus status = g_io_channel_read_line(input, &line, &length, NULL, NULL);
        if (status == G_IO_STATUS_NORMAL)
        {
            on_command(line);
            g_free(line);
            continue;
        }
        g_free(line);
        if (status == G_IO_STATUS_AGAIN)
            return TRUE;
        /* The test closed our input: it is done with us. */
        g_main_loop_quit(loop);
        return FALSE;
    }
}

/* "IP:PORT" into its parts; FALSE for anything else. */
static gboolean split_server(const char* text, gchar** ip, guint* port)
{
    const char* colon = strrchr(text, ':');
    if (colon == NULL || colon == text)
        return FALSE;
    const long value = strtol(colon + 1, NULL, 10);
    if (value <= 0 || value > 65535)
        return FALSE;
    *ip = g_strndup(text, (gsize)(colon - text));
    *port = (guint)value;
    return TRUE;
}

int main(int argc, char** argv)
{
    const char* address = NULL;
    gboolean controlling = FALSE, tcp = FALSE, force_relay = FALSE;
    gchar *stun_ip = NULL, *turn_ip = NULL;
    guint stun_port = 0, turn_port = 0;
    const char *turn_user = NULL, *turn_password = NULL;
    NiceAgentOption options = NICE_AGENT_OPTION_NONE;
    for (int i = 1; i < argc; ++i)
    {
        if (strcmp(argv[i], "--address") == 0 && i + 1 < argc)
            address = argv[++i];
        else if (strcmp(argv[i], "--controlling") == 0)
            controlling = TRUE;
        else if (strcmp(argv[i], "--regular-nomination") == 0)
            options |= NICE_AGENT_OPTION_REGULAR_NOMINATION;
        else if (strcmp(argv[i], "--tcp") == 0)
            tcp = TRUE;
        else if (strcmp(argv[i], "--stun-server") == 0 && i + 1 < argc && split_server(argv[i + 1], &stun_ip, &stun_port))
            ++i;
        else if (strcmp(argv[i], "--turn-server") == 0 && i + 1 < argc && split_server(argv[i + 1], &turn_ip, &turn_port))
            ++i;
        else if (strcmp(argv[i], "--turn-user") == 0 && i + 1 < argc)
            turn_user = argv[++i];
        else if (strcmp(argv[i], "--turn-password") == 0 && i + 1 < argc)
            turn_password = argv[++i];
        else if (strcmp(argv[i], "--force-relay") == 0)
            force_relay = TRUE;
        else if (strcmp(argv[i], "--reliable") == 0)
        {
            reliable = TRUE;
            options |= NICE_AGENT_OPTION_RELIABLE;
        }
        else
        {
            fprintf(stderr,
                    "usage: %s --address IP [--controlling] [--regular-nomination] [--tcp] [--stun-server IP:PORT]\n"
                    "       [--turn-server IP:PORT --turn-user USER --turn-password PASSWORD] [--force-relay]\n"
                    "       [--reliable]\n",
                    argv[0]);
            return 2;
        }
    }
    if (address == NULL)
    {
        fprintf(stderr, "an address is needed\n");
        return 2;
    }
    if (turn_ip != NULL && (turn_user == NULL || turn_password == NULL))
    {
        fprintf(stderr, "a TURN server needs a user and a password\n");
        return 2;
    }
    seen = g_malloc0(65536);
    bulk_receive_digest = g_checksum_new(G_CHECKSUM_SHA256);
    loop = g_main_loop_new(NULL, FALSE);
    agent = nice_agent_new_full(g_main_loop_get_context(loop), NICE_COMPATIBILITY_RFC5245, options);
    g_object_set(agent, "upnp", FALSE, "controlling-mode", controlling, "ice-udp", !tcp, "ice-tcp", tcp, "force-relay",
                 force_relay, NULL);
    if (stun_ip != NULL)
        g_object_set(agent, "stun-server", stun_ip, "stun-server-port", stun_port, NULL);
    NiceAddress local;
    nice_address_init(&local);
    if (!nice_address_set_from_string(&local, address))
    {
        fprintf(stderr, "not an address: %s\n", address);
        return 2;
    }
    /* This address alone: the test's host is the namespace, never the machine. */
    nice_agent_add_local_address(agent, &local);
    g_signal_connect(agent, "candidate-gathering-done", G_CALLBACK(on_gathered), NULL);
    g_signal_connect(agent, "component-state-changed", G_CALLBACK(on_state), NULL);
    g_signal_connect(agent, "new-selected-pair-full", G_CALLBACK(on_selected), NULL);
    g_signal_connect(agent, "reliable-transport-writable", G_CALLBACK(on_writable), NULL);
    stream = nice_agent_add_stream(agent, 1);
    if (turn_ip != NULL &&
        !nice_agent_set_relay_info(agent, stream, 1, turn_ip, turn_port, turn_user, turn_password, NICE_RELAY_TYPE_TURN_UDP))
    {
        fprintf(stderr, "relay refused\n");
        return 1;
    }
    nice_agent_attach_recv(agent, stream, 1, g_main_loop_get_context(loop), on_receive, NULL);

    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_channel_set_flags(input, G_IO_FLAG_NONBLOCK, NULL);
    g_io_add_watch(input, G_IO_IN | G_IO_HUP | G_IO_ERR, on_input, NULL);

    if (!nice_agent_gather_candidates(agent, stream))
    {
        fprintf(stderr, "gathering failed to start\n");
        return 1;
    }
    g_main_loop_run(loop);
    g_object_unref(agent);
    g_main_loop_unref(loop);
    g_free(seen);
    g_checksum_free(bulk_receive_digest);
    if (bulk_send_digest != NULL)
        g_checksum_free(bulk_send_digest);
    g_free(stun_ip);
    g_free(turn_ip);
    return 0;
}
