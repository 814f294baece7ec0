-- Fixture set A: the controller is also a compute node (registered twice, once per role).
-- Also: a deleted node and a compute node registered twice with one address.
DELETE FROM orvo.nodes;
INSERT INTO orvo.nodes (uuid, name, hostname, ip, role, deleted) VALUES
 ('0b3e5a7c-9d1f-4e2a-8b4c-6d8e0f2a4c10', '@CTL_NAME@', '@CTL_NAME@', '@CTL@', 'controller', 0),
 ('0b3e5a7c-9d1f-4e2a-8b4c-6d8e0f2a4c10', '@CTL_NAME@', '@CTL_NAME@', '@CTL@', 'compute',    0),
 ('1c4f6b8d-ae20-4f3b-9c5d-7e9f1a3b5d11', '@CN1_NAME@', '@CN1_NAME@', '@CN1@', 'compute',    0),
 ('2d5a7c9e-bf31-4a4c-8d6e-8f0a2b4c6e12', '@CN2_NAME@', '@CN2_NAME@', '@CN2@', 'compute',    0),
 ('2d5a7c9e-bf31-4a4c-8d6e-8f0a2b4c6e12', '@CN2_NAME@', '@CN2_NAME@', '@CN2@', 'compute',    0),
 ('3e6b8daf-c042-4b5d-9e7f-9a1b3c5d7f13', '@CN3_NAME@', '@CN3_NAME@', '@CN3@', 'compute',    0),
 ('9f0a1b2c-d3e4-4f56-8a7b-9c0d1e2f3a19', 'deskora-cn9', 'deskora-cn9', '127.0.0.19', 'compute', 1);
UPDATE nova.instances SET host='@CTL_NAME@' WHERE id=6;
