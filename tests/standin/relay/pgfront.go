package main

import (
	"context"
	"crypto/tls"
	"fmt"
	"log"
	"net"
	"time"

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
	c.SetDeadline(time.Time{})
	if _, err := c.Write(pgwire.StartupAnswer(startupParameters)); err != nil {
		s.Reset()
		return
	}
	pgwire.Splice(c, s)
}
