package main

import (
	"context"
	"crypto/tls"
	"encoding/binary"
	"fmt"
	"io"
	"log"
	"net"
	"time"
)

const (
	sslRequest    = 80877103
	gssRequest    = 80877104
	cancelRequest = 80877102
	protocolV3    = 196608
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

func pgMessage(kind byte, body []byte) []byte {
	out := make([]byte, 5, 5+len(body))
	out[0] = kind
	binary.BigEndian.PutUint32(out[1:], uint32(4+len(body)))
	return append(out, body...)
}

func pgError(code, msg string) []byte {
	return pgMessage('E', []byte("SFATAL\x00C"+code+"\x00M"+msg+"\x00\x00"))
}

// readPacket reads one startup-phase packet: its code and the rest.
func readPacket(c net.Conn) (uint32, []byte, error) {
	var hdr [8]byte
	if _, err := io.ReadFull(c, hdr[:]); err != nil {
		return 0, nil, err
	}
	n := binary.BigEndian.Uint32(hdr[0:4])
	if n < 8 || n > 10000 {
		return 0, nil, fmt.Errorf("bad startup length %d", n)
	}
	rest := make([]byte, n-8)
	if _, err := io.ReadFull(c, rest); err != nil {
		return 0, nil, err
	}
	return binary.BigEndian.Uint32(hdr[4:8]), rest, nil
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

// The session after authentication, as the worker's database connection
// continues it: the parameters a client expects, then ready for query.
func startupAnswer() []byte {
	var out []byte
	out = append(out, pgMessage('R', []byte{0, 0, 0, 0})...) // AuthenticationOk
	for _, p := range [][2]string{{"server_version", "15.0"}, {"server_encoding", "UTF8"}, {"client_encoding", "UTF8"},
		{"DateStyle", "ISO, MDY"}, {"integer_datetimes", "on"}, {"standard_conforming_strings", "on"},
		{"TimeZone", "UTC"}} {
		out = append(out, pgMessage('S', append(append(append([]byte(p[0]), 0), p[1]...), 0))...)
	}
	out = append(out, pgMessage('K', []byte{0, 0, 0, 1, 0, 0, 0, 2})...) // BackendKeyData
	return append(out, pgMessage('Z', []byte{'I'})...)
}

func (r *relay) relayPostgres(raw net.Conn, conf *tls.Config) {
	var c net.Conn = raw
	defer func() { c.Close() }()
	c.SetDeadline(time.Now().Add(30 * time.Second))
	encrypted := false
	var params map[string]string
	for params == nil {
		code, rest, err := readPacket(c)
		if err != nil {
			return
		}
		switch {
		case code == sslRequest && !encrypted:
			if _, err := c.Write([]byte{'S'}); err != nil {
				return
			}
			t := tls.Server(raw, conf)
			if err := t.Handshake(); err != nil {
				log.Printf("postgres: TLS: %v", err)
				return
			}
			c, encrypted = t, true
		case code == gssRequest:
			if _, err := c.Write([]byte{'N'}); err != nil {
				return
			}
		case code == cancelRequest:
			return
		case code == protocolV3:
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
	if _, err := c.Write(startupAnswer()); err != nil {
		s.Reset()
		return
	}
	done := make(chan struct{})
	go func() {
		io.Copy(s, c)
		s.CloseWrite()
		close(done)
	}()
	io.Copy(c, s)
	if cw, ok := c.(interface{ CloseWrite() error }); ok {
		cw.CloseWrite()
	}
	<-done
}
