// Package pgwire holds the pieces of the PostgreSQL wire protocol that the
// test relays' Postgres front ends share: startup-phase packets, the answer
// that stands in for a finished authentication, and carrying a session
// between the client and a libp2p stream.
package pgwire

import (
	"encoding/binary"
	"fmt"
	"io"
	"net"

	"github.com/libp2p/go-libp2p/core/network"
)

// Startup-phase request codes.
const (
	SSLRequest    = 80877103
	GSSRequest    = 80877104
	CancelRequest = 80877102
	ProtocolV3    = 196608
)

// Message frames one backend message.
func Message(kind byte, body []byte) []byte {
	out := make([]byte, 5, 5+len(body))
	out[0] = kind
	binary.BigEndian.PutUint32(out[1:], uint32(4+len(body)))
	return append(out, body...)
}

// Error is an ErrorResponse with the given severity, SQLSTATE and message.
func Error(severity, code, msg string) []byte {
	return Message('E', []byte("S"+severity+"\x00C"+code+"\x00M"+msg+"\x00\x00"))
}

// ReadPacket reads one startup-phase packet: its code and the rest.
func ReadPacket(c net.Conn) (uint32, []byte, error) {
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

// StartupAnswer is what a server sends after authentication, as the
// worker's database connection continues the session: AuthenticationOk,
// the given parameters, BackendKeyData and ReadyForQuery.
func StartupAnswer(params [][2]string) []byte {
	var out []byte
	out = append(out, Message('R', []byte{0, 0, 0, 0})...) // AuthenticationOk
	for _, p := range params {
		out = append(out, Message('S', append(append(append([]byte(p[0]), 0), p[1]...), 0))...)
	}
	out = append(out, Message('K', []byte{0, 0, 0, 1, 0, 0, 0, 2})...) // BackendKeyData
	return append(out, Message('Z', []byte{'I'})...)                   // ReadyForQuery
}

// Splice carries bytes both ways between the client and the stream until
// both directions end, passing on each half-close.
func Splice(c net.Conn, s network.Stream) {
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
