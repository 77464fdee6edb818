package main

import (
	"context"
	"errors"
	"fmt"
	"log"
	"net"
	"time"

	"github.com/libp2p/go-libp2p/core/network"
	"github.com/libp2p/go-libp2p/core/protocol"
	msmux "github.com/multiformats/go-multistream"

	"vxtest/worker/relay/pgwire"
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
		code, _, err := pgwire.ReadPacket(c)
		if err != nil {
			return false, err
		}
		switch code {
		case pgwire.SSLRequest, pgwire.GSSRequest:
			if _, err := c.Write([]byte{'N'}); err != nil {
				return false, err
			}
		case pgwire.CancelRequest:
			return false, nil
		default:
			return true, nil
		}
	}
}

func startupAnswer(serverVersion string) []byte {
	return pgwire.StartupAnswer([][2]string{
		{"server_version", serverVersion}, {"server_encoding", "UTF8"}, {"client_encoding", "UTF8"},
		{"DateStyle", "ISO, MDY"}, {"integer_datetimes", "on"}, {"IntervalStyle", "postgres"},
		{"standard_conforming_strings", "on"}, {"TimeZone", "UTC"}, {"is_superuser", "off"},
		{"application_name", ""}, {"session_authorization", "relay"},
	})
}

// openPostgresStream opens a "/libp2p-pg" stream to the latest connected
// worker that takes it. The protocol is negotiated at once: a worker that is
// going away resets the stream before answering, and the next one is tried;
// any other failure (the protocol missing, say) is the answer.
func (h *harness) openPostgresStream() (network.Stream, error) {
	hst, workers, err := h.candidates()
	if err != nil {
		return nil, err
	}
	for _, w := range workers {
		ctx, cancel := context.WithTimeout(context.Background(), 10*time.Second)
		s, err := hst.Network().NewStream(ctx, w)
		cancel()
		if err == nil {
			s.SetDeadline(time.Now().Add(10 * time.Second))
			err = msmux.SelectProtoOrFail(protocol.ID("/libp2p-pg"), s)
			s.SetDeadline(time.Time{})
			if err == nil {
				s.SetProtocol("/libp2p-pg")
				return s, nil
			}
			s.Reset()
		}
		if !errors.Is(err, network.ErrReset) {
			return nil, err
		}
		h.mu.Lock()
		h.events = append(h.events, "skipped going-away "+w.String())
		h.mu.Unlock()
		log.Printf("worker %s refused the stream (going away): trying the next", w)
	}
	return nil, fmt.Errorf("every connected worker is going away")
}

func (h *harness) relayClient(c net.Conn, serverVersion string) {
	defer c.Close()
	ok, err := readStartup(c)
	if err != nil || !ok {
		return
	}
	s, err := h.openPostgresStream()
	if err != nil {
		log.Printf("opening stream: %v", err)
		c.Write(pgwire.Error("ERROR", "08006", err.Error()))
		return
	}
	defer s.Close()
	if _, err := c.Write(startupAnswer(serverVersion)); err != nil {
		s.Reset()
		return
	}
	pgwire.Splice(c, s)
}
