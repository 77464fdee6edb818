package main

import (
	"context"
	"encoding/binary"
	"fmt"
	"io"
	"log"
	"net"
	"time"

	"github.com/libp2p/go-libp2p/core/network"
)

const (
	sslRequest    = 80877103
	gssRequest    = 80877104
	cancelRequest = 80877102
)

func (h *harness) servePostgres(l net.Listener, serverVersion string) {
	for {
		c, err := l.Accept()
		if err != nil {
			return
		}
		go h.relayClient(c, serverVersion)
	}
}

// readStartup reads the client's startup packet, declining TLS and GSS
// encryption requests on the way. ok is false for a cancel request.
func readStartup(c net.Conn) (bool, error) {
	for {
		var hdr [8]byte
		if _, err := io.ReadFull(c, hdr[:]); err != nil {
			return false, err
		}
		n := binary.BigEndian.Uint32(hdr[0:4])
		code := binary.BigEndian.Uint32(hdr[4:8])
		if n < 8 || n > 10000 {
			return false, fmt.Errorf("bad startup length %d", n)
		}
		rest := make([]byte, n-8)
		if _, err := io.ReadFull(c, rest); err != nil {
			return false, err
		}
		switch code {
		case sslRequest, gssRequest:
			if _, err := c.Write([]byte{'N'}); err != nil {
				return false, err
			}
		case cancelRequest:
			return false, nil
		default:
			return true, nil
		}
	}
}

func message(kind byte, body []byte) []byte {
	out := make([]byte, 5, 5+len(body))
	out[0] = kind
	binary.BigEndian.PutUint32(out[1:], uint32(4+len(body)))
	return append(out, body...)
}

func startupAnswer(serverVersion string) []byte {
	var out []byte
	out = append(out, message('R', []byte{0, 0, 0, 0})...) // AuthenticationOk
	params := [][2]string{
		{"server_version", serverVersion}, {"server_encoding", "UTF8"}, {"client_encoding", "UTF8"},
		{"DateStyle", "ISO, MDY"}, {"integer_datetimes", "on"}, {"IntervalStyle", "postgres"},
		{"standard_conforming_strings", "on"}, {"TimeZone", "UTC"}, {"is_superuser", "off"},
		{"application_name", ""}, {"session_authorization", "relay"},
	}
	for _, p := range params {
		body := append(append(append([]byte(p[0]), 0), []byte(p[1])...), 0)
		out = append(out, message('S', body)...)
	}
	out = append(out, message('K', []byte{0, 0, 0, 1, 0, 0, 0, 2})...) // BackendKeyData
	out = append(out, message('Z', []byte{'I'})...)                    // ReadyForQuery
	return out
}

func (h *harness) relayClient(c net.Conn, serverVersion string) {
	defer c.Close()
	ok, err := readStartup(c)
	if err != nil || !ok {
		return
	}
	hst, worker, err := h.worker()
	if err != nil {
		c.Write(message('E', []byte("SERROR\x00C08006\x00M"+err.Error()+"\x00\x00")))
		return
	}
	ctx, cancel := context.WithTimeout(context.Background(), 10*time.Second)
	s, err := hst.NewStream(ctx, worker, "/libp2p-pg")
	cancel()
	if err != nil {
		log.Printf("opening stream: %v", err)
		c.Write(message('E', []byte("SERROR\x00C08006\x00M"+err.Error()+"\x00\x00")))
		return
	}
	defer s.Close()
	if _, err := c.Write(startupAnswer(serverVersion)); err != nil {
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
	if tc, ok := c.(*net.TCPConn); ok {
		tc.CloseWrite()
	}
	<-done
}

var _ network.Stream
