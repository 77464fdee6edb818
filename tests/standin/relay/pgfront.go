package main

import (
	"context"
	"crypto/rand"
	"crypto/tls"
	"encoding/binary"
	"fmt"
	"log"
	"net"
	"strconv"
	"sync"
	"time"

	"github.com/libp2p/go-libp2p/core/peer"

	"vxtest/worker/relay/pgwire"
)

func (r *relay) servePostgres(l net.Listener, conf *tls.Config) {
	for {
		c, err := l.Accept()
		if err != nil {
			return
		}
		go r.relayPostgres(c, conf)
	}
}

// startupParams decodes the name/value pairs of a startup message.
func startupParams(b []byte) map[string]string {
	out := map[string]string{}
	var fields []string
	start := 0
	for i, ch := range b {
		if ch == 0 {
			fields = append(fields, string(b[start:i]))
			start = i + 1
		}
	}
	for i := 0; i+1 < len(fields); i += 2 {
		out[fields[i]] = fields[i+1]
	}
	return out
}

func pgError(code, msg string) []byte {
	return pgwire.Error("FATAL", code, msg)
}

// The parameters a client expects after authentication.
var startupParameters = [][2]string{{"server_version", "15.0"}, {"server_encoding", "UTF8"},
	{"client_encoding", "UTF8"}, {"DateStyle", "ISO, MDY"}, {"integer_datetimes", "on"},
	{"standard_conforming_strings", "on"}, {"TimeZone", "UTC"}}

// A session's cancel key, as its client got it in BackendKeyData: the
// worker it is on and the database backend that serves it there.
type cancelKey struct{ pid, secret uint32 }
type backend struct {
	worker peer.ID
	db     string
	pid    int
}

var (
	backendsMu sync.Mutex
	backends   = map[cancelKey]backend{}
)

func randomUint32() uint32 {
	var b [4]byte
	rand.Read(b[:])
	return binary.BigEndian.Uint32(b[:])
}

// cancel asks the session's database, over a new stream to the same worker,
// to cancel what the backend is running (as a Postgres server does for a
// CancelRequest that quotes the key).
func (r *relay) cancel(key cancelKey) {
	backendsMu.Lock()
	b, ok := backends[key]
	backendsMu.Unlock()
	if !ok {
		return
	}
	ctx, cancel := context.WithTimeout(context.Background(), 10*time.Second)
	defer cancel()
	s, err := r.host.NewStream(ctx, b.worker, "/libp2p-pg")
	if err != nil {
		log.Printf("postgres: cancel: %v", err)
		return
	}
	defer s.Close()
	s.SetDeadline(time.Now().Add(10 * time.Second))
	if _, err := pgwire.SimpleQuery(s, fmt.Sprintf("SELECT pg_cancel_backend(%d)", b.pid)); err != nil {
		log.Printf("postgres: cancel: %v", err)
	}
	s.Write(pgwire.Message('X', nil))
}

func (r *relay) relayPostgres(raw net.Conn, conf *tls.Config) {
	var c net.Conn = raw
	defer func() { c.Close() }()
	c.SetDeadline(time.Now().Add(30 * time.Second))
	encrypted := false
	var params map[string]string
	for params == nil {
		code, rest, err := pgwire.ReadPacket(c)
		if err != nil {
			return
		}
		switch {
		case code == pgwire.SSLRequest && !encrypted:
			if _, err := c.Write([]byte{'S'}); err != nil {
				return
			}
			t := tls.Server(raw, conf)
			if err := t.Handshake(); err != nil {
				log.Printf("postgres: TLS: %v", err)
				return
			}
			c, encrypted = t, true
		case code == pgwire.GSSRequest:
			if _, err := c.Write([]byte{'N'}); err != nil {
				return
			}
		case code == pgwire.CancelRequest:
			// Only with a client certificate, as every other request.
			if encrypted && len(rest) == 8 {
				r.cancel(cancelKey{binary.BigEndian.Uint32(rest[0:4]), binary.BigEndian.Uint32(rest[4:8])})
			}
			return
		case code == pgwire.ProtocolV3:
			params = startupParams(rest)
		default:
			c.Write(pgError("08P01", "unsupported protocol"))
			return
		}
	}
	if !encrypted {
		c.Write(pgError("28000", "the relay accepts only TLS connections with a client certificate"))
		return
	}
	db := params["database"]
	ctx, cancel := context.WithTimeout(context.Background(), 15*time.Second)
	s, err := r.openStream(ctx, "/libp2p-pg", func(reg registration) bool { return contains(reg.Databases, db) })
	cancel()
	if err != nil {
		c.Write(pgError("08006", fmt.Sprintf("database %q: %v", db, err)))
		return
	}
	defer s.Close()
	// The backend's process id, for cancel requests; the client gets a key of
	// its own session.
	s.SetDeadline(time.Now().Add(15 * time.Second))
	rows, err := pgwire.SimpleQuery(s, "SELECT pg_backend_pid()")
	s.SetDeadline(time.Time{})
	pid := 0
	if err == nil && len(rows) == 1 {
		pid, err = strconv.Atoi(rows[0])
	}
	if err != nil {
		c.Write(pgError("08006", fmt.Sprintf("database %q: %v", db, err)))
		s.Reset()
		return
	}
	key := cancelKey{uint32(pid), randomUint32()}
	backendsMu.Lock()
	backends[key] = backend{worker: s.Conn().RemotePeer(), db: db, pid: pid}
	backendsMu.Unlock()
	defer func() {
		backendsMu.Lock()
		delete(backends, key)
		backendsMu.Unlock()
	}()
	c.SetDeadline(time.Time{})
	if _, err := c.Write(pgwire.StartupAnswerWithKey(startupParameters, key.pid, key.secret)); err != nil {
		s.Reset()
		return
	}
	pgwire.Splice(c, s)
}
