package main

import (
	"bufio"
	"context"
	"encoding/binary"
	"fmt"
	"io"
	"time"

	"github.com/libp2p/go-libp2p/core/crypto"
	"github.com/libp2p/go-libp2p/core/peer"
	pb "github.com/libp2p/go-libp2p/p2p/protocol/circuitv2/pb"
	"google.golang.org/protobuf/proto"
)

const stopProto = "/libp2p/circuit/relay/0.2.0/stop"

// stopFromStranger acts as a circuit relay that forwards a connection from a
// peer the worker was never told about: it sends the worker a stop CONNECT
// naming a fresh peer ID and returns the status the worker answers with.
func (h *harness) stopFromStranger() (string, error) {
	hst, worker, err := h.worker()
	if err != nil {
		return "", err
	}
	key, _, err := crypto.GenerateEd25519Key(nil)
	if err != nil {
		return "", err
	}
	stranger, _ := peer.IDFromPrivateKey(key)
	ctx, cancel := context.WithTimeout(context.Background(), 10*time.Second)
	defer cancel()
	s, err := hst.NewStream(ctx, worker, stopProto)
	if err != nil {
		return "", err
	}
	defer s.Close()
	s.SetDeadline(time.Now().Add(10 * time.Second))
	body, err := proto.Marshal(&pb.StopMessage{Type: pb.StopMessage_CONNECT.Enum(), Peer: &pb.Peer{Id: []byte(stranger)}})
	if err != nil {
		return "", err
	}
	if _, err := s.Write(append(binary.AppendUvarint(nil, uint64(len(body))), body...)); err != nil {
		return "", err
	}
	r := bufio.NewReader(s)
	n, err := binary.ReadUvarint(r)
	if err != nil {
		return "", err
	}
	if n > 4096 {
		return "", fmt.Errorf("stop answer of %d bytes", n)
	}
	buf := make([]byte, n)
	if _, err := io.ReadFull(r, buf); err != nil {
		return "", err
	}
	var answer pb.StopMessage
	if err := proto.Unmarshal(buf, &answer); err != nil {
		return "", err
	}
	return answer.GetStatus().String(), nil
}
